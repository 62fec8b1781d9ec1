// What the downloader's tests reach inside a Client: its options as they are (set after it
// was made, without normalizing), its collaborators and its internal steps.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "downloader/downloader.h"

namespace downloader {

struct ClientTestAccess {
  static ClientOptions& options(Client& c) { return c.options_; }
  static HttpClientPool& pool(const Client& c) { return *c.pool_; }
  // A pool of its own, shared with no other copy.
  static void ownPool(Client& c) { c.pool_ = std::make_shared<HttpClientPool>(); }
  static void setReporter(Client& c, std::shared_ptr<progress::Reporter> reporter) {
    c.reporter_ = std::move(reporter);
  }
  static void setClock(Client& c, std::shared_ptr<Clock> clock) { c.clock_ = std::move(clock); }
  // A table of its own, shared with no other copy.
  static void ownHealth(Client& c) { c.health_ = std::make_shared<EndpointHealth>(); }

  static std::vector<models::Endpoint> orderEndpoints(const Client& c,
                                                      const std::vector<models::Endpoint>& endpoints) {
    return c.orderEndpoints(endpoints);
  }
  static void markEndpointFailure(const Client& c, const models::Endpoint& endpoint) {
    c.markEndpointFailure(endpoint);
  }
  static void markEndpointSuccess(const Client& c, const models::Endpoint& endpoint) {
    c.markEndpointSuccess(endpoint);
  }
  template <class... A>
  static auto withRetries(const Client& c, A&&... a) {
    return c.withRetries(std::forward<A>(a)...);
  }
  static base::Duration retryDelay(const Client& c, int attempt, const base::Error& err) {
    return c.retryDelay(attempt, err);
  }
};

}  // namespace downloader
