// Endpoint order and health: which mirrors to try, in which order, and which failed recently.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "models/records.h"

namespace downloader {

// The enabled endpoints with a non-empty URL, stably sorted by Tier, Priority, then ID.
std::vector<models::Endpoint> sortedEnabled(const std::vector<models::Endpoint>& endpoints);

// The key under which an endpoint's health is kept: the lower-cased scheme://host[:port] of
// its URL (plus "\0host=" and the lower-cased value of a Host header), so every URL of one
// mirror shares one entry; the ID, "\0" and the URL when the URL has no scheme or host.
std::string endpointHealthKey(const models::Endpoint& endpoint);

// Which endpoint keys failed recently, and until when. Safe to share between threads.
class EndpointHealth {
 public:
  // True while the key's cool-down lasts; an expired entry is removed.
  bool isCooling(const std::string& key, base::Clock::time_point now);
  // The key cools until `until`; a later failure replaces the earlier moment.
  void markFailed(const std::string& key, base::Clock::time_point until);
  void markSucceeded(const std::string& key);
  // True when some key has failed and not succeeded since (cooling or not).
  bool anyFailed();

 private:
  base::Mutex mu_;
  std::map<std::string, base::Clock::time_point> failedUntil_ GUARDED_BY(mu_);
};

}  // namespace downloader
