// Mirrors are named once, as base endpoints; every concrete download address is derived
// from them and a remote path. Pure functions on in-memory records: no network, no files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "models/records.h"

namespace sources {

// A copy in canonical order: tier, then priority, then ID by bytes, ascending; ties keep
// their input order.
models::List<models::BaseEndpoint> sortedBaseEndpoints(const models::List<models::BaseEndpoint>& bases);

// One list from several given in order of precedence. Records are the same mirror when their
// base URL and headers are equal (absent headers differ from an empty map); the first one
// seen wins with all its fields. Disabled records are kept. The result is in canonical order.
models::List<models::BaseEndpoint> MergeBaseEndpoints(
    const std::vector<models::List<models::BaseEndpoint>>& lists);

template <class... Lists>
models::List<models::BaseEndpoint> MergeBaseEndpoints(const models::List<models::BaseEndpoint>& first,
                                                      const Lists&... rest) {
  return MergeBaseEndpoints(std::vector<models::List<models::BaseEndpoint>>{first, rest...});
}

// The endpoint of an enabled base with a non-empty base URL, addressed at remotePath below
// the base URL, with the base's order, time limit and headers; none when the base is
// disabled or its URL cannot be joined with remotePath.
std::optional<models::Endpoint> endpointFromBase(const models::BaseEndpoint& base, std::string_view role,
                                                 std::string_view remotePath);

// One endpoint per enabled base with a non-empty base URL, in canonical order, addressed at
// remotePath below the base URL. Bases whose URL cannot be joined with remotePath are left
// out; this never fails.
models::List<models::Endpoint> buildEndpointsFromBases(const models::List<models::BaseEndpoint>& bases,
                                                       std::string_view role, std::string_view remotePath);

// The base's name; else "<id> <role>" when both are set; else the base URL.
std::string endpointName(const models::BaseEndpoint& base, std::string_view role);

// baseURL with remotePath appended as URL path segments (see joinURLPath); query and fragment
// stay as given. An empty remote path (after its leading "/" are dropped) gives baseURL, unparsed,
// without the trailing "/" of its path. Errors: "unsafe remote path %q" (the path without its
// leading "/") when a segment fails isSafeRemoteSegment; a parse error when the base URL or the
// joined URL does not parse.
base::Result<std::string> joinBaseURL(std::string_view baseURL, std::string_view remotePath);

// The directory part of a remote path ("\" read as "/", outer "/" dropped); "" at the top.
std::string remoteDir(std::string_view remotePath);

// Adds the addresses derived from the file's remote path: the file's own URLs stay first,
// derived ones follow unless their URL is already present. No remote path: no change.
void resolveFileSpec(models::FileSpec& file, const models::List<models::BaseEndpoint>& bases);

// Per mirror, the directory that holds a runtime tree manifest (role "file").
models::List<models::Endpoint> deriveRuntimeTreeBaseEndpoints(const models::List<models::BaseEndpoint>& bases,
                                                              std::string_view remotePath);

// Fills the launcher's and every runtime's file addresses; a "tree" runtime without base URLs
// gets them derived from its manifest's remote path.
void ResolveManifestFileURLs(models::Manifest& manifest, const models::List<models::BaseEndpoint>& bases);

// URL path helpers shared with the runtime tree.

// True when a segment of a remote path names one entry below its parent once a server has
// decoded it: percent-decoded, it is not empty, ".", or "..", and holds no "/" or "\".
bool isSafeRemoteSegment(std::string_view segment);

// url with its path replaced by edit(path). edit sees the path in its escaped form and
// returns one in the same form. Escapes in the result stay as they are (nothing is decoded);
// a "%" that starts no escape and bytes a URL path cannot hold raw are percent-encoded.
// Scheme, authority, query and fragment stay as libcurl reads them. A url that does not parse,
// or whose result does not, is an error ("parse %q: <reason>", naming url).
base::Result<std::string> replaceURLPath(std::string_view url,
                                         const std::function<std::string(std::string_view)>& edit);

// url with segments appended to its path, one "/" between each, the combined path cleaned
// (repeated "/" collapsed, dot segments resolved). The segments are not checked here.
base::Result<std::string> joinURLPath(std::string_view url, const std::vector<std::string>& segments);

// A URL taken apart once for many joinURLPath calls: what comes before its path, its path
// (dot segments removed) and what comes after it.
struct URLPathParts {
  std::string head;  // scheme and authority as libcurl writes them
  std::string path;
  std::string tail;  // query and fragment
};
// Errors: those joinURLPath would return for url. The host lies before the path, which
// joinURLPath writes with escapes only, so a url that passes here gives a URL that parses to
// the same host whatever the segments.
base::Result<URLPathParts> splitURLPath(std::string_view url);
// joinURLPath(url, segments) for the url that parts came from.
std::string joinURLPathParts(const URLPathParts& parts, const std::vector<std::string>& segments);

}  // namespace sources
