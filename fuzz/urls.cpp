// Download addresses derived from a mirror's base URL and a remote path. The input is the base
// URL, a newline, then the path. Properties, whenever libcurl parses the base URL and the
// derivation succeeds: the address parses with libcurl; its scheme, user, password, host,
// port, query and fragment are the base's; and its path lies below the base's path (for a
// file's directory: above the file's path). Paths are compared in a normalized form (escapes
// of unreserved bytes decoded, other escapes and reserved bytes written as %XX, "/" kept
// apart from "%2F", dot segments removed as RFC 3986 does (a ".." after "//" removes the empty
// segment, as libcurl reads plain ones), then repeated "/" collapsed) so that equivalent
// spellings compare equal while a segment that a server would read as ".." does not hide.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.h"
#include "property.h"
#include "sources/base_endpoints.h"
#include "sources/runtime_tree_urls.h"

namespace {

struct Parts {
  std::optional<std::string> scheme, user, password, host, port, path, query, fragment;
};

// A part of the parsed URL; an empty one counts as absent, as libcurl writes neither a bare "?"
// nor a bare "#" when it puts a URL together.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<Parts> parse(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return Parts{part(url.get(), CURLUPART_SCHEME),   part(url.get(), CURLUPART_USER),
               part(url.get(), CURLUPART_PASSWORD), part(url.get(), CURLUPART_HOST),
               part(url.get(), CURLUPART_PORT),     part(url.get(), CURLUPART_PATH),
               part(url.get(), CURLUPART_QUERY),    part(url.get(), CURLUPART_FRAGMENT)};
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The normalized form described above, without a trailing "/" ("" for the top).
std::string normalizedPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
      c = static_cast<unsigned char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
      i += 2;
      if (c == '/') {
        escaped += "%2F";
        continue;
      }
    } else if (c == '/') {
      escaped += '/';
      continue;
    }
    if (isUnreserved(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0f];
    }
  }
  std::vector<std::string_view> kept;
  std::string_view rest = escaped;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : kept) {
    if (segment.empty()) continue;
    out += '/';
    out += segment;
  }
  return out;
}

bool isBelow(const std::string& path, const std::string& top) {
  return path == top || path.starts_with(top + "/");
}

// The derived address keeps everything of the base but the path, and its normalized path is
// below (or, with `above`, above) the base's.
void checkDerived(std::string_view what, const std::string& base, const Parts& baseParts,
                  std::string_view remotePath, const std::string& derived, bool above = false) {
  auto parts = parse(derived);
  FUZZ_CHECK(parts.has_value(), "{}({}, {}) gave {}, which libcurl does not parse", what, fuzz::Show(base),
             fuzz::Show(remotePath), fuzz::Show(derived));
  auto same = [&](const std::optional<std::string>& a, const std::optional<std::string>& b,
                  const char* name) {
    FUZZ_CHECK(a == b, "{}({}, {}) gave {}: its {} is {}, the base's {}", what, fuzz::Show(base),
               fuzz::Show(remotePath), fuzz::Show(derived), name, a ? fuzz::Show(*a) : "absent",
               b ? fuzz::Show(*b) : "absent");
  };
  same(parts->scheme, baseParts.scheme, "scheme");
  same(parts->user, baseParts.user, "user");
  same(parts->password, baseParts.password, "password");
  same(parts->host, baseParts.host, "host");
  same(parts->port, baseParts.port, "port");
  same(parts->query, baseParts.query, "query");
  same(parts->fragment, baseParts.fragment, "fragment");
  const std::string basePath = normalizedPath(baseParts.path.value_or("/"));
  const std::string path = normalizedPath(parts->path.value_or("/"));
  const bool inside = above ? isBelow(basePath, path) : isBelow(path, basePath);
  FUZZ_CHECK(inside, "{}({}, {}) gave {}: its path {} is not {} the base's {}", what, fuzz::Show(base),
             fuzz::Show(remotePath), fuzz::Show(derived), fuzz::Show(path), above ? "above" : "below",
             fuzz::Show(basePath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string base(input.substr(0, newline));
  const std::string_view remotePath = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  const auto baseParts = parse(base);
  if (!baseParts) return 0;

  if (auto joined = sources::joinBaseURL(base, remotePath)) {
    checkDerived("joinBaseURL", base, *baseParts, remotePath, *joined);
  }

  models::Endpoint endpoint;
  endpoint.ID = "mirror";
  endpoint.URL = base;
  if (auto files = sources::TreeFileEndpoints({endpoint}, remotePath)) {
    FUZZ_CHECK(files->size() == 1, "TreeFileEndpoints gave {} endpoints for one base", files->size());
    checkDerived("TreeFileEndpoints", base, *baseParts, remotePath, files->front().URL);
  }
  if (auto dirs = sources::DeriveBaseURLs({endpoint})) {
    FUZZ_CHECK(dirs->size() == 1, "DeriveBaseURLs gave {} endpoints for one", dirs->size());
    checkDerived("DeriveBaseURLs", base, *baseParts, "", dirs->front().URL, /*above=*/true);
  }
  return 0;
}
