/*
 * Orders the mirrors to try and remembers until when a failed one counts as cooling. Sorting takes
 * no account of health; the two meet only in the caller, which turns an endpoint into its key and
 * asks the table about it. The table reads no clock: callers pass in every moment, and each method
 * holds mu_ throughout.
 */
#include "downloader/endpoints.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/strings.h"
#include "downloader/request.h"

namespace downloader {

std::vector<models::Endpoint> sortedEnabled(const std::vector<models::Endpoint>& endpoints) {
  std::vector<models::Endpoint> kept;
  for (const auto& e : endpoints)
    if (e.IsEnabled() && !e.URL.empty()) kept.push_back(e);
  // Lower numbers go first: Tier 0 with Priority 9 comes before Tier 1 with Priority 1.
  std::stable_sort(kept.begin(), kept.end(), [](const models::Endpoint& a, const models::Endpoint& b) {
    if (a.Tier != b.Tier) return a.Tier < b.Tier;
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.ID < b.ID;  // std::string compares bytes as unsigned
  });
  return kept;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string urlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::string endpointHealthKey(const models::Endpoint& endpoint) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::string scheme, host;
  if (url && !emptyAuthority(endpoint.URL) &&
      curl_url_set(url.get(), CURLUPART_URL, endpoint.URL.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    scheme = urlPart(url.get(), CURLUPART_SCHEME);
    host = urlPart(url.get(), CURLUPART_HOST);
    std::string port = urlPart(url.get(), CURLUPART_PORT);
    if (!port.empty()) host += ":" + port;
  }
  // The zero byte keeps ID "a" with URL "bc" apart from "ab" with "c".
  if (scheme.empty() || host.empty()) return endpoint.ID + std::string(1, '\0') + endpoint.URL;

  std::string key = base::ToLowerUnicode(scheme + "://" + host);
  for (const auto& [name, value] : endpoint.Headers) {
    if (base::ToLowerASCII(name) == "host") {
      key += std::string(1, '\0') + "host=" + base::ToLowerUnicode(value);
      break;
    }
  }
  return key;
}

bool EndpointHealth::isCooling(const std::string& key, base::Clock::time_point now) {
  base::MutexLock lock(mu_);
  auto it = failedUntil_.find(key);
  if (it == failedUntil_.end()) return false;
  // The cool-down ends at the stored moment itself: when now equals it, the entry is dropped.
  if (it->second > now) return true;
  failedUntil_.erase(it);
  return false;
}

void EndpointHealth::markFailed(const std::string& key, base::Clock::time_point until) {
  base::MutexLock lock(mu_);
  failedUntil_[key] = until;
}

void EndpointHealth::markSucceeded(const std::string& key) {
  base::MutexLock lock(mu_);
  failedUntil_.erase(key);
}

bool EndpointHealth::anyFailed() {
  base::MutexLock lock(mu_);
  return !failedUntil_.empty();
}

}  // namespace downloader
