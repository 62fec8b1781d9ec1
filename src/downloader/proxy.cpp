/*
 * Picks the proxy for a URL from environment values and returns its address without credentials.
 * proxyFor reads the variables at each call and passes them to proxyFrom, which chooses by scheme,
 * falls back to the general proxy and then checks the URL's host against the exclusions. The views
 * that env returns point into the environment's own memory, so they are used at once and the
 * result is a copy.
 */
#include "downloader/proxy.h"

#include <cstdlib>

#include "base/strings.h"

namespace downloader {
namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::string_view envEither(const char* lower, const char* upper) {
  // A variable set to an empty string counts as unset, so the upper-case name is still tried.
  std::string_view v = env(lower);
  return v.empty() ? env(upper) : v;
}

// The URL's host, lower case, without port and brackets.
std::string hostOf(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The path is cut off first, so an '@' in it cannot be mistaken for the end of the user part.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Must come before the search for ':', which an IPv6 address contains: "[::1]:8080" gives "::1".
  if (rest.starts_with('[')) return base::ToLowerASCII(rest.substr(1, rest.find(']') - 1));
  return base::ToLowerASCII(rest.substr(0, rest.find(':')));
}

bool excluded(const std::string& host, std::string_view noProxy) {
  for (const std::string& item : base::Split(noProxy, ',')) {
    std::string_view entry = base::TrimSpace(item);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    std::string e = base::ToLowerASCII(entry);
    // The added dot keeps the match on whole labels: "example.com" covers "a.example.com" but not
    // "notexample.com".
    if (host == e || (host.size() > e.size() && host.ends_with("." + e))) return true;
  }
  return false;
}

// The address without "user:password@".
std::string withoutCredentials(std::string_view proxy) {
  auto scheme = proxy.find("://");
  size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = proxy.find_first_of("/?#", hostStart);
  auto at = proxy.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(proxy);
  return std::string(proxy.substr(0, hostStart)) + std::string(proxy.substr(at + 1));
}

}  // namespace

std::string proxyFrom(std::string_view url, std::string_view httpProxy, std::string_view httpsProxy,
                      std::string_view allProxy, std::string_view noProxy) {
  const bool https = base::ToLowerASCII(url.substr(0, 8)) == "https://";
  std::string_view proxy = https ? httpsProxy : httpProxy;
  if (proxy.empty()) proxy = allProxy;
  proxy = base::TrimSpace(proxy);
  if (proxy.empty() || excluded(hostOf(url), noProxy)) return "";
  return withoutCredentials(proxy);
}

std::string proxyFor(std::string_view url) {
  return proxyFrom(url, env("http_proxy"), envEither("https_proxy", "HTTPS_PROXY"),
                   envEither("all_proxy", "ALL_PROXY"), envEither("no_proxy", "NO_PROXY"));
}

}  // namespace downloader
