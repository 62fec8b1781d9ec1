#include "downloader/downloader.h"

namespace downloader {

using namespace std::chrono_literals;

namespace {
constexpr int kDefaultMaxAttempts = 3;
constexpr base::Duration kDefaultRetryBaseDelay = 300ms;
constexpr base::Duration kDefaultRetryMaxDelay = 2s;
constexpr base::Duration kDefaultFailureCooldown = 60s;
}  // namespace

Client NewWithTimeouts(base::Duration requestTimeout, base::Duration downloadTimeout,
                       std::shared_ptr<progress::Reporter> reporter) {
  Client c;
  c.requestTimeout = requestTimeout > base::Duration::zero() ? requestTimeout : kDefaultRequestTimeout;
  c.downloadTimeout = downloadTimeout > base::Duration::zero() ? downloadTimeout : kDefaultDownloadTimeout;
  c.reporter = reporter ? std::move(reporter) : progress::NewNoopReporter();
  c.clientPool = std::make_shared<HttpClientPool>();
  c.maxAttempts = kDefaultMaxAttempts;
  c.retryBaseDelay = kDefaultRetryBaseDelay;
  c.retryMaxDelay = kDefaultRetryMaxDelay;
  c.health = std::make_shared<EndpointHealth>();
  c.failureCooldown = kDefaultFailureCooldown;
  return c;
}

base::Duration Client::endpointTimeout(const models::Endpoint& endpoint) const {
  if (endpoint.Settings.TimeoutMillis > 0) return std::chrono::milliseconds(endpoint.Settings.TimeoutMillis);
  return requestTimeout;
}

StallLimit Client::stallLimit(const models::Endpoint& endpoint) const {
  int32_t bytes = endpoint.Settings.StallBytes.value_or(0) > 0 ? *endpoint.Settings.StallBytes
                  : stallBytes > 0                             ? stallBytes
                                                               : kDefaultStallBytes;
  int32_t seconds = endpoint.Settings.StallSeconds.value_or(-1) >= 0 ? *endpoint.Settings.StallSeconds
                    : stallSeconds.value_or(-1) >= 0                 ? *stallSeconds
                                                                     : kDefaultStallSeconds;
  return StallLimit{bytes, std::chrono::seconds(seconds)};
}

Clock& Client::timeSource() const { return clock ? *clock : steadyClock(); }

base::Result<std::shared_ptr<HTTPClient>> Client::httpClient(base::Duration connectTimeout,
                                                             base::Duration totalTimeout) const {
  if (!clientPool) return newHTTPClient(connectTimeout, totalTimeout);
  return clientPool->get(connectTimeout, totalTimeout);
}

std::vector<models::Endpoint> Client::orderEndpoints(const std::vector<models::Endpoint>& endpoints) const {
  std::vector<models::Endpoint> ordered = sortedEnabled(endpoints);
  if (!health || ordered.size() < 2) return ordered;
  auto now = timeSource().now();
  std::vector<models::Endpoint> ready, cooling;
  for (auto& e : ordered)
    (health->isCooling(endpointHealthKey(e), now) ? cooling : ready).push_back(std::move(e));
  for (auto& e : cooling) ready.push_back(std::move(e));
  return ready;
}

void Client::markEndpointFailure(const models::Endpoint& endpoint) const {
  if (!health) return;
  auto cooldown = failureCooldown > base::Duration::zero() ? failureCooldown : kDefaultFailureCooldown;
  health->markFailed(endpointHealthKey(endpoint), timeSource().now() + cooldown);
}

void Client::markEndpointSuccess(const models::Endpoint& endpoint) const {
  // Working out the key parses the URL: not worth it for every file when nothing failed.
  if (health && health->anyFailed()) health->markSucceeded(endpointHealthKey(endpoint));
}

void Client::reportDownloadStart(const DownloadProgress& progress) const {
  if (reporter) reportStatus(*reporter, progress, progress.Completed);
}

}  // namespace downloader
