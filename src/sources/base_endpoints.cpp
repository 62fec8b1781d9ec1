#include "sources/base_endpoints.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_set>

#include "base/strings.h"
#include "paths/paths.h"

namespace sources {

using models::BaseEndpoint;
using models::Endpoint;
using models::List;

namespace {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view trimLeadingSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isEscapeAt(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]);
}

// The text a server reads: every escape decoded, a "%" that starts none kept as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (isEscapeAt(s, i)) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Bytes a URL path holds raw: unreserved characters, sub-delimiters, ":", "@" and "/".
bool pathByteNeedsEscape(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  return kKept.find(static_cast<char>(c)) == std::string_view::npos;
}

// The path as it is written into a URL. Its escapes stay exactly as they are: decoding one
// would turn an escaped "/" or dot into a path separator or a dot segment after the path was
// judged. A "%" that starts no escape and every byte a path cannot hold raw become %XX.
std::string renderPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') out += '/';
  for (size_t i = 0; i < path.size(); ++i) {
    auto b = static_cast<unsigned char>(path[i]);
    if (isEscapeAt(path, i)) {
      out += path.substr(i, 3);
      i += 2;
    } else if (b == '%' || pathByteNeedsEscape(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    } else {
      out += path[i];
    }
  }
  return out;
}

// The path with its dot segments removed as RFC 3986 does, counting an escaped one ("%2e",
// ".%2E") as what a server that decodes it reads: libcurl has removed the plain ones only.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool directory = false;  // the path ends in "/"
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    const std::string decoded = percentDecode(segment);
    if (decoded == "." || decoded == "..") {
      if (decoded == ".." && !kept.empty()) kept.pop_back();
      directory = last;
    } else {
      kept.push_back(segment);
      directory = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (directory || out.empty()) out += '/';
  return out;
}

// url without the "/" that end its path; query and fragment stay exactly as given. Textual, so
// that a base URL is handed on as it was written.
std::string trimPathTrailingSlashes(std::string_view url) {
  size_t pathEnd = std::min(url.find_first_of("?#"), url.size());
  std::string out(trimTrailingSlashes(url.substr(0, pathEnd)));
  out += url.substr(pathEnd);
  return out;
}

base::Error parseError(std::string_view url, std::string_view reason) {
  return base::Errorf("parse {}: {}", base::Quote(url), reason);
}

struct CurlURLDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

// libcurl resolves the dot segments of a URL's own path as a server reads them ("/a//../b" is
// "/a/b", "/a/b/.." is "/a/"), so that the path a derived address is built on is the path the
// server will see; appended segments never hold one.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;

// url parsed by libcurl; errors: "parse %q: <reason>" naming `shownAs`.
base::Result<CurlURL> parseURL(std::string_view url, std::string_view shownAs) {
  if (url.find('\0') != std::string_view::npos) {
    return base::Fail(parseError(shownAs, "invalid control character in URL"));
  }
  CurlURL handle(curl_url());
  if (!handle) return base::Fail(base::NewError("out of memory"));
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return base::Fail(parseError(shownAs, curl_url_strerror(rc)));
  return handle;
}

// The host of a parsed URL as libcurl reads it; empty when it has none.
std::string hostOf(const CurlURL& url) {
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  CurlString host(raw);
  return host.get();
}

std::string identityOf(const BaseEndpoint& base) {
  nlohmann::json headers = nullptr;
  if (!base.Settings.Headers.IsNull()) {
    headers = nlohmann::json::object();
    for (const auto& [key, value] : base.Settings.Headers) headers[key] = value;
  }
  std::string id = base.BaseURL;
  id += '\0';
  id += headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return id;
}

std::string idSuffix(std::string_view role, std::string_view remotePath) {
  if (remotePath.empty()) return std::string(role);
  std::string suffix(trimTrailingSlashes(trimLeadingSlashes(remotePath)));
  std::replace(suffix.begin(), suffix.end(), '/', '-');
  // The path comes from a document; the ID goes into log lines and errors.
  return base::Printable(suffix);
}

}  // namespace

List<BaseEndpoint> sortedBaseEndpoints(const List<BaseEndpoint>& bases) {
  List<BaseEndpoint> sorted = bases;
  std::stable_sort(sorted.begin(), sorted.end(), [](const BaseEndpoint& a, const BaseEndpoint& b) {
    // std::string compares its bytes as unsigned values.
    return std::tie(a.Settings.Tier, a.Settings.Priority, a.ID) <
           std::tie(b.Settings.Tier, b.Settings.Priority, b.ID);
  });
  return sorted;
}

List<BaseEndpoint> MergeBaseEndpoints(const std::vector<List<BaseEndpoint>>& lists) {
  List<BaseEndpoint> merged;
  std::unordered_set<std::string> seen;
  for (const auto& list : lists) {
    for (const BaseEndpoint& base : list) {
      if (seen.insert(identityOf(base)).second) merged.push_back(base);
    }
  }
  return sortedBaseEndpoints(merged);
}

List<Endpoint> buildEndpointsFromBases(const List<BaseEndpoint>& bases, std::string_view role,
                                       std::string_view remotePath) {
  List<Endpoint> endpoints;
  for (const BaseEndpoint& base : sortedBaseEndpoints(bases)) {
    if (auto endpoint = endpointFromBase(base, role, remotePath)) endpoints.push_back(std::move(*endpoint));
  }
  return endpoints;
}

std::optional<Endpoint> endpointFromBase(const BaseEndpoint& base, std::string_view role,
                                         std::string_view remotePath) {
  if (!base.Settings.IsEnabled() || base.BaseURL.empty()) return std::nullopt;
  auto url = joinBaseURL(base.BaseURL, remotePath);
  if (!url) return std::nullopt;
  Endpoint ep;
  ep.ID = base.ID + "-" + idSuffix(role, remotePath);
  ep.Name = endpointName(base, role);
  ep.Role = std::string(role);
  ep.URL = std::move(*url);
  ep.Settings = base.Settings;
  return ep;
}

std::string endpointName(const BaseEndpoint& base, std::string_view role) {
  if (!base.Name.empty()) return base.Name;
  if (!role.empty() && !base.ID.empty()) return base.ID + " " + std::string(role);
  return base.BaseURL;
}

bool isSafeRemoteSegment(std::string_view segment) {
  std::string decoded = percentDecode(segment);
  return !decoded.empty() && decoded != "." && decoded != ".." &&
         decoded.find_first_of("/\\") == std::string::npos;
}

base::Result<std::string> joinBaseURL(std::string_view baseURL, std::string_view remotePath) {
  std::string_view rest = trimLeadingSlashes(remotePath);
  if (rest.empty()) return trimPathTrailingSlashes(baseURL);
  std::vector<std::string> segments = base::Split(rest, '/');
  for (const std::string& segment : segments) {
    if (!isSafeRemoteSegment(segment)) {
      return base::Fail(base::Errorf("unsafe remote path {}", base::Quote(rest)));
    }
  }
  // Cleaning the joined path drops the base path's trailing "/".
  return joinURLPath(baseURL, segments);
}

std::string remoteDir(std::string_view remotePath) {
  std::string path(remotePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view trimmed = trimTrailingSlashes(trimLeadingSlashes(path));
  size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(trimmed.substr(0, slash));
}

void resolveFileSpec(models::FileSpec& file, const List<BaseEndpoint>& bases) {
  if (file.RemotePath.empty()) return;
  List<Endpoint> derived = buildEndpointsFromBases(bases, "file", file.RemotePath);
  if (file.URLs.empty()) {
    file.URLs = std::move(derived);
    return;
  }
  std::set<std::string> known;
  for (const Endpoint& ep : file.URLs) known.insert(ep.URL);
  for (Endpoint& ep : derived) {
    if (known.insert(ep.URL).second) file.URLs.push_back(std::move(ep));
  }
}

List<Endpoint> deriveRuntimeTreeBaseEndpoints(const List<BaseEndpoint>& bases, std::string_view remotePath) {
  return buildEndpointsFromBases(bases, "file", remoteDir(remotePath));
}

void ResolveManifestFileURLs(models::Manifest& manifest, const List<BaseEndpoint>& bases) {
  resolveFileSpec(manifest.Launcher, bases);
  for (models::RuntimeSpec& runtime : manifest.Runtimes) {
    resolveFileSpec(runtime.File, bases);
    if (runtime.Kind() == models::RuntimeKind::Tree && runtime.BaseURLs.empty() &&
        !runtime.File.RemotePath.empty()) {
      runtime.BaseURLs = deriveRuntimeTreeBaseEndpoints(bases, runtime.File.RemotePath);
    }
  }
}

base::Result<std::string> replaceURLPath(std::string_view url,
                                         const std::function<std::string(std::string_view)>& edit) {
  CurlURL handle = TRY(parseURL(url, url));
  char* rawPath = nullptr;
  CURLUcode rc = curl_url_get(handle.get(), CURLUPART_PATH, &rawPath, 0);
  if (rc != CURLUE_OK) return base::Fail(parseError(url, curl_url_strerror(rc)));
  CurlString oldPath(rawPath);
  char* rawURL = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_URL, &rawURL, 0);
  if (rc != CURLUE_OK) return base::Fail(parseError(url, curl_url_strerror(rc)));
  CurlString whole(rawURL);

  // The parsed URL reads scheme "://" authority, path, query and fragment; the authority
  // holds no "/", so the path starts at the first "/" after the scheme. Only the path is
  // replaced, which keeps every other part exactly as libcurl wrote it.
  std::string_view text(whole.get());
  std::string_view pathText(oldPath.get());
  size_t schemeEnd = text.find("://");
  size_t pathStart = schemeEnd == std::string_view::npos ? schemeEnd : text.find('/', schemeEnd + 3);
  if (pathStart == std::string_view::npos || text.compare(pathStart, pathText.size(), pathText) != 0) {
    return base::Fail(parseError(url, "unexpected URL form"));
  }
  std::string result(text.substr(0, pathStart));
  result += renderPath(edit(removeDotSegments(pathText)));
  result += text.substr(pathStart + pathText.size());
  // libcurl writes the host decoded, so an escaped byte it refuses in a host comes back raw,
  // and an escaped host can read as another once written ("%31" is the host "1", "1" is
  // 0.0.0.1): what is returned must parse, to the same host.
  CurlURL check = TRY(parseURL(result, url));
  if (hostOf(check) != hostOf(handle)) return base::Fail(parseError(url, "host changes once written"));
  return result;
}

namespace {

std::string joinedPath(std::string_view path, const std::vector<std::string>& segments) {
  std::string combined(path);
  for (const std::string& segment : segments) {
    combined += '/';
    combined += segment;
  }
  std::string cleaned = paths::Clean(combined);
  // Cleaning drops a trailing "/", which still names a directory when it ends the last part.
  std::string_view last = segments.empty() ? path : std::string_view(segments.back());
  if (!last.empty() && last.back() == '/' && cleaned.back() != '/') cleaned += '/';
  return cleaned;
}

}  // namespace

base::Result<std::string> joinURLPath(std::string_view url, const std::vector<std::string>& segments) {
  return replaceURLPath(url, [&](std::string_view path) { return joinedPath(path, segments); });
}

base::Result<URLPathParts> splitURLPath(std::string_view url) {
  URLPathParts parts;
  std::string written = TRY(replaceURLPath(url, [&](std::string_view path) {
    parts.path = std::string(path);
    return std::string("/");
  }));
  // replaceURLPath wrote head + "/" + tail.
  const size_t schemeEnd = written.find("://");
  const size_t pathStart = written.find('/', schemeEnd + 3);
  parts.head = written.substr(0, pathStart);
  parts.tail = written.substr(pathStart + 1);
  return parts;
}

std::string joinURLPathParts(const URLPathParts& parts, const std::vector<std::string>& segments) {
  return parts.head + renderPath(joinedPath(parts.path, segments)) + parts.tail;
}

}  // namespace sources
