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

// Bytes a URL path keeps as they are; everything else is written as %XX. "/" and the
// sub-delimiters that carry no meaning inside a whole path stay readable.
bool pathByteNeedsEscape(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  return kKept.find(static_cast<char>(c)) == std::string_view::npos;
}

// True when the text can stand in a URL path as it is: only path bytes, escapes and the
// sub-delimiters that are harmless in a path.
bool isValidEscapedPath(std::string_view s) {
  constexpr std::string_view kAlsoValid = "!'()*[]%";
  for (char c : s) {
    if (kAlsoValid.find(c) == std::string_view::npos && pathByteNeedsEscape(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// A "%" that does not start an escape is a literal percent sign: it becomes "%25", so that
// the text reads as a well-formed escaped path.
std::string escapeStrayPercents(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && !(i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]))) {
      out += "%25";
    } else {
      out += s[i];
    }
  }
  return out;
}

// Decodes the escapes of a text whose every "%" starts an escape.
std::string unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string escapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (pathByteNeedsEscape(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

// The path as it is written into a URL: kept when it is already a valid escaped path,
// otherwise decoded and escaped afresh.
std::string renderPath(std::string_view path) {
  std::string p = escapeStrayPercents(path);
  if (!isValidEscapedPath(p)) p = escapePath(unescapePath(p));
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return p;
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

std::string identityOf(const BaseEndpoint& base) {
  nlohmann::json headers = nullptr;
  if (!base.Headers.IsNull()) {
    headers = nlohmann::json::object();
    for (const auto& [key, value] : base.Headers) headers[key] = value;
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
  return suffix;
}

}  // namespace

List<BaseEndpoint> sortedBaseEndpoints(const List<BaseEndpoint>& bases) {
  List<BaseEndpoint> sorted = bases;
  std::stable_sort(sorted.begin(), sorted.end(), [](const BaseEndpoint& a, const BaseEndpoint& b) {
    // std::string compares its bytes as unsigned values.
    return std::tie(a.Tier, a.Priority, a.ID) < std::tie(b.Tier, b.Priority, b.ID);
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
  if (!base.IsEnabled() || base.BaseURL.empty()) return std::nullopt;
  auto url = joinBaseURL(base.BaseURL, remotePath);
  if (!url) return std::nullopt;
  Endpoint ep;
  ep.ID = base.ID + "-" + idSuffix(role, remotePath);
  ep.Name = endpointName(base, role);
  ep.Role = std::string(role);
  ep.URL = std::move(*url);
  ep.Priority = base.Priority;
  ep.Tier = base.Tier;
  ep.TimeoutMillis = base.TimeoutMillis;
  ep.Headers = base.Headers;
  ep.Enabled = base.Enabled;
  return ep;
}

std::string endpointName(const BaseEndpoint& base, std::string_view role) {
  if (!base.Name.empty()) return base.Name;
  if (!role.empty() && !base.ID.empty()) return base.ID + " " + std::string(role);
  return base.BaseURL;
}

base::Result<std::string> joinBaseURL(std::string_view baseURL, std::string_view remotePath) {
  std::string_view trimmedBase = trimTrailingSlashes(baseURL);
  std::string_view rest = trimLeadingSlashes(remotePath);
  if (rest.empty()) return std::string(trimmedBase);
  std::vector<std::string> segments = base::Split(rest, '/');
  for (const std::string& segment : segments) {
    if (segment.empty() || segment == "." || segment == ".." || base::Contains(segment, "\\")) {
      return base::Fail(base::Errorf("unsafe remote path {}", base::Quote(rest)));
    }
  }
  return joinURLPath(trimmedBase, segments);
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
    if (runtime.ArchiveType == "tree" && runtime.BaseURLs.empty() && !runtime.File.RemotePath.empty()) {
      runtime.BaseURLs = deriveRuntimeTreeBaseEndpoints(bases, runtime.File.RemotePath);
    }
  }
}

base::Result<std::string> replaceURLPath(std::string_view url,
                                         const std::function<std::string(std::string_view)>& edit) {
  if (url.find('\0') != std::string_view::npos) {
    return base::Fail(parseError(url, "invalid control character in URL"));
  }
  std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
  if (!handle) return base::Fail(base::NewError("out of memory"));
  // Dot segments are left for edit to resolve, so that they are resolved once, together with
  // the appended segments.
  const unsigned parseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), parseFlags);
  if (rc != CURLUE_OK) return base::Fail(parseError(url, curl_url_strerror(rc)));

  char* rawPath = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_PATH, &rawPath, 0);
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
  result += renderPath(edit(pathText));
  result += text.substr(pathStart + pathText.size());
  return result;
}

base::Result<std::string> joinURLPath(std::string_view url, const std::vector<std::string>& segments) {
  return replaceURLPath(url, [&](std::string_view path) {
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
  });
}

}  // namespace sources
