/*
 * Holds the client's settings and its choice of endpoints. Options are normalized once, at
 * construction, so the other methods can rely on usable values; an endpoint's own settings
 * override them where they are set. Failures and successes are recorded in health_ by endpoint
 * key, and orderEndpoints reads that record to put endpoints that failed recently behind the
 * others.
 */
#include "downloader/downloader.h"

namespace downloader {

namespace {
template <class T>
void orDefault(T& value, T fallback) {
  // Zero and negative values both count as not set.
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
  // Zero is a real setting here, so only an unset or negative value gets the default; orDefault
  // would overwrite the zero.
  if (o.stallSeconds.value_or(-1) < 0) o.stallSeconds = kDefaultStallSeconds;
  return o;
}

Client::Client() : Client(ClientOptions{}, nullptr) {}

// A null reporter is replaced by one that does nothing, so reporter_ can be used without a check.
Client::Client(const ClientOptions& options, std::shared_ptr<progress::Reporter> reporter)
    : options_(options.Normalized()),
      reporter_(reporter ? std::move(reporter) : progress::NewNoopReporter()),
      pool_(std::make_shared<HttpClientPool>()),
      health_(std::make_shared<EndpointHealth>()),
      clock_(base::SharedSteadyClock()) {}

Client NewClient(const ClientOptions& options, std::shared_ptr<progress::Reporter> reporter) {
  return Client(options, std::move(reporter));
}

Client NewWithTimeouts(base::Duration requestTimeout, base::Duration downloadTimeout,
                       std::shared_ptr<progress::Reporter> reporter) {
  // The options not named here keep their initial values and pass through Normalized in the
  // constructor, as do timeouts of zero.
  return NewClient({.requestTimeout = requestTimeout, .downloadTimeout = downloadTimeout},
                   std::move(reporter));
}

base::Duration Client::endpointTimeout(const models::Endpoint& endpoint) const {
  if (endpoint.Settings.TimeoutMillis > 0) return std::chrono::milliseconds(endpoint.Settings.TimeoutMillis);
  return options_.requestTimeout;
}

// Bytes and seconds fall back separately, so an endpoint may override just one. Bytes must be
// above zero to count, while zero seconds is accepted as the endpoint's own choice.
StallLimit Client::stallLimit(const models::Endpoint& endpoint) const {
  const models::MirrorSettings& own = endpoint.Settings;
  int32_t bytes = own.StallBytes.value_or(0) > 0 ? *own.StallBytes : options_.stallBytes;
  int32_t seconds = own.StallSeconds.value_or(-1) >= 0 ? *own.StallSeconds
                                                       : options_.stallSeconds.value_or(kDefaultStallSeconds);
  return StallLimit{bytes, std::chrono::seconds(seconds)};
}

base::Result<std::shared_ptr<HTTPClient>> Client::httpClient(base::Duration connectTimeout,
                                                             base::Duration totalTimeout) const {
  return pool_->get(connectTimeout, totalTimeout);
}

// Cooling endpoints are moved to the end, not dropped, so there is still something to try when all
// have failed. Both groups keep their sorted order: A, B, C with A cooling becomes B, C, A.
std::vector<models::Endpoint> Client::orderEndpoints(const std::vector<models::Endpoint>& endpoints) const {
  std::vector<models::Endpoint> ordered = sortedEnabled(endpoints);
  if (ordered.size() < 2) return ordered;
  // One reading of the clock serves the whole list, so all endpoints are judged at the same
  // moment.
  auto now = clock_->now();
  std::vector<models::Endpoint> ready, cooling;
  for (auto& e : ordered)
    (health_->isCooling(endpointHealthKey(e), now) ? cooling : ready).push_back(std::move(e));
  for (auto& e : cooling) ready.push_back(std::move(e));
  return ready;
}

void Client::markEndpointFailure(const models::Endpoint& endpoint) const {
  health_->markFailed(endpointHealthKey(endpoint), clock_->now() + options_.failureCooldown);
}

void Client::markEndpointSuccess(const models::Endpoint& endpoint) const {
  // Working out the key parses the URL: not worth it for every file when nothing failed.
  if (health_->anyFailed()) health_->markSucceeded(endpointHealthKey(endpoint));
}

void Client::reportDownloadStart(const DownloadProgress& progress) const {
  reportStatus(*reporter_, progress, progress.Completed);
}

}  // namespace downloader
