#include "downloader/downloader.h"

namespace downloader {

namespace {
template <class T>
void orDefault(T& value, T fallback) {
  if (value <= T{}) value = fallback;
}
}  // namespace

ClientOptions ClientOptions::Normalized() const {
  ClientOptions o = *this;
  orDefault(o.requestTimeout, kDefaultRequestTimeout);
  orDefault(o.downloadTimeout, kDefaultDownloadTimeout);
  orDefault(o.maxAttempts, kDefaultMaxAttempts);
  orDefault(o.retryBaseDelay, kDefaultRetryBaseDelay);
  orDefault(o.retryMaxDelay, kDefaultRetryMaxDelay);
  orDefault(o.failureCooldown, kDefaultFailureCooldown);
  orDefault(o.maxUnsizedFileBytes, kDefaultMaxUnsizedFileBytes);
  orDefault(o.stallBytes, kDefaultStallBytes);
  if (o.stallSeconds.value_or(-1) < 0) o.stallSeconds = kDefaultStallSeconds;
  return o;
}

Client NewClient(const ClientOptions& options, std::shared_ptr<progress::Reporter> reporter) {
  Client c;
  c.options = options.Normalized();
  c.reporter = reporter ? std::move(reporter) : progress::NewNoopReporter();
  c.clientPool = std::make_shared<HttpClientPool>();
  c.health = std::make_shared<EndpointHealth>();
  return c;
}

Client NewWithTimeouts(base::Duration requestTimeout, base::Duration downloadTimeout,
                       std::shared_ptr<progress::Reporter> reporter) {
  return NewClient({.requestTimeout = requestTimeout, .downloadTimeout = downloadTimeout},
                   std::move(reporter));
}

base::Duration Client::endpointTimeout(const models::Endpoint& endpoint) const {
  if (endpoint.Settings.TimeoutMillis > 0) return std::chrono::milliseconds(endpoint.Settings.TimeoutMillis);
  return options.requestTimeout;
}

StallLimit Client::stallLimit(const models::Endpoint& endpoint) const {
  const models::MirrorSettings& own = endpoint.Settings;
  int32_t bytes = own.StallBytes.value_or(0) > 0 ? *own.StallBytes : options.stallBytes;
  int32_t seconds = own.StallSeconds.value_or(-1) >= 0 ? *own.StallSeconds
                                                       : options.stallSeconds.value_or(kDefaultStallSeconds);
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
  health->markFailed(endpointHealthKey(endpoint), timeSource().now() + options.failureCooldown);
}

void Client::markEndpointSuccess(const models::Endpoint& endpoint) const {
  // Working out the key parses the URL: not worth it for every file when nothing failed.
  if (health && health->anyFailed()) health->markSucceeded(endpointHealthKey(endpoint));
}

void Client::reportDownloadStart(const DownloadProgress& progress) const {
  if (reporter) reportStatus(*reporter, progress, progress.Completed);
}

}  // namespace downloader
