// Requests of the downloader: a GET for a URL, carrying the endpoint's headers once they
// are checked and put under their canonical names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "downloader/stall.h"
#include "models/records.h"

namespace downloader {

inline constexpr std::string_view kUserAgent = "QuellmarchUpdater/0.1";

// A GET request without a body. Headers are kept in send order under canonical names.
struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  StallLimit stall;  // none by default

  // Sets a header, replacing one of the same name in any letter case.
  void setHeader(std::string_view name, std::string_view value);
  // The value of a header (any letter case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// True when the URL has a scheme but nothing between "//" and the path ("https:///x"),
// which libcurl would otherwise read as a host.
bool emptyAuthority(std::string_view url);

// A GET request for the URL; fails when the URL cannot be parsed or names no host.
base::Result<Request> newRequest(std::string_view url);

// "content-type" -> "Content-Type"; names that are not HTTP tokens come back unchanged.
std::string canonicalHeaderKey(std::string_view name);

// User-Agent "QuellmarchUpdater/0.1", then each endpoint header under its canonical name
// (so "user-agent" replaces the default). A Host entry is not sent: the Host is always the
// URL's. Fails for a header name or value that cannot be sent as it is.
base::Result<void> applyHeaders(Request& request, const models::Endpoint& endpoint);

// True when the two header names (or values) are equal but for ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace downloader
