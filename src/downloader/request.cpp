/*
 * Builds GET requests and checks the headers they carry. newRequest lets libcurl parse the URL but
 * keeps the caller's text; applyHeaders then sets the default User-Agent and lets the endpoint's
 * headers replace it or join it through setHeader. canonicalHeaderKey leaves a name that is no
 * token unchanged, and validHeaderName, which uses the same character test, then refuses it.
 */
#include "downloader/request.h"

#include <curl/curl.h>

#include <cctype>

#include "base/strings.h"
#include "downloader/curl_pool.h"

namespace downloader {

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!isTokenChar(c)) return false;
  return true;
}

bool validHeaderValue(std::string_view value) {
  // A CR or LF would end the header line and let the rest of the value pass as another header. The
  // unsigned type keeps bytes from 0x80 up from comparing as negative, so they are accepted.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

void Request::setHeader(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (equalFold(n, name)) {
      // The entry keeps its place in the send order but takes the new spelling of the name.
      n = std::string(name);
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(name, value);
}

// The pointer leads into `headers`, so it is valid only until the headers are next changed.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalFold(n, name)) return &v;
  return nullptr;
}

bool emptyAuthority(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  for (char c : url.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return url.size() > sep + 3 && url[sep + 3] == '/';
}

base::Result<Request> newRequest(std::string_view url) {
  globalInit();
  if (emptyAuthority(url)) return base::Fail(base::Errorf("parse {}: no host in URL", base::Quote(url)));
  CURLU* u = curl_url();
  if (!u) return base::Fail(base::NewError("out of memory"));
  std::string text(url);
  // The flag also admits schemes libcurl does not support, so only the form of the URL is judged
  // here.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return base::Fail(base::Errorf("parse {}: {}", base::Quote(url), curl_url_strerror(rc)));
  return Request{std::move(text), {}, {}};
}

std::string canonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  // `upper` is true at the start and after each '-', so "x-API-key" becomes "X-Api-Key".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

base::Result<void> applyHeaders(Request& request, const models::Endpoint& endpoint) {
  request.setHeader("User-Agent", kUserAgent);
  for (const auto& [name, value] : endpoint.Settings.Headers) {
    std::string key = canonicalHeaderKey(name);
    if (!validHeaderName(key))
      return base::Fail(base::Errorf("invalid header field name {}", base::Quote(name)));
    if (!validHeaderValue(value))
      return base::Fail(base::Errorf("invalid header field value for {}", base::Quote(key)));
    // The key is already canonical, so "host" is caught too. The skip follows the checks, so a
    // malformed Host value still fails.
    if (key == "Host") continue;
    request.setHeader(key, value);
  }
  return {};
}

}  // namespace downloader
