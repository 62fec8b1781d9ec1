/*
 * Turns the addresses of a runtime tree manifest into those of the files it lists, and answers
 * questions about these files. DeriveBaseURLs gives the directory endpoints; TreeFileURLs splits
 * their URLs once and then joins each checked relative path to them.
 */
#include "sources/runtime_tree_urls.h"

#include <limits>
#include <string>
#include <vector>

#include "base/strings.h"
#include "paths/paths.h"
#include "sources/base_endpoints.h"

namespace sources {

using models::Endpoint;
using models::List;

base::Result<List<Endpoint>> DeriveBaseURLs(const List<Endpoint>& endpoints) {
  List<Endpoint> bases;
  for (const Endpoint& ep : endpoints) {
    Endpoint dirEndpoint = ep;
    // One URL that does not parse fails the whole list, not just its endpoint.
    dirEndpoint.URL = TRY(replaceURLPath(ep.URL, [](std::string_view path) { return paths::Dir(path); }));
    bases.push_back(std::move(dirEndpoint));
  }
  return bases;
}

// Checks each piece between slashes, the last one included, so "", "lib//a", "bin/" and
// "a/%2e%2e/b" are all refused.
base::Result<void> CheckTreeFilePath(std::string_view relPath) {
  // An absolute path starts with an empty segment.
  for (size_t start = 0;;) {
    const size_t slash = relPath.find('/', start);
    const std::string_view segment =
        relPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!isSafeRemoteSegment(segment))
      return base::Fail(base::Errorf("unsafe runtime file path {}", base::Quote(relPath)));
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

base::Result<List<Endpoint>> TreeFileEndpoints(const List<Endpoint>& bases, std::string_view relPath) {
  return TreeFileURLs(bases).endpoints(relPath);
}

TreeFileURLs::TreeFileURLs(const List<Endpoint>& bases) {
  bases_.reserve(bases.size());
  // The split is stored as a Result: a bad URL does not surface here but as the error of
  // endpoints().
  for (const Endpoint& fileBase : bases) bases_.push_back(Base{fileBase, splitURLPath(fileBase.URL)});
}

base::Result<List<Endpoint>> TreeFileURLs::endpoints(std::string_view relPath) const {
  // Must come before the join, which does not check segments and would resolve a ".." against the
  // base path.
  TRY(CheckTreeFilePath(relPath));
  const std::vector<std::string> segments = base::Split(relPath, '/');

  List<Endpoint> endpoints;
  endpoints.reserve(bases_.size());
  for (const Base& fileBase : bases_) {
    if (!fileBase.url) return base::Fail(fileBase.url.error());
    Endpoint ep = fileBase.endpoint;
    ep.URL = joinURLPathParts(*fileBase.url, segments);
    ep.Role = "file";
    ep.ID = fileBase.endpoint.ID + "/" + std::string(relPath);
    endpoints.push_back(std::move(ep));
  }
  return endpoints;
}

// Goes by the path alone, ignoring case: "jre/bin/tool" matches by directory, "lib/Java" and
// "x/setup.exe" by name.
bool IsRuntimeExecutablePath(std::string_view relPath) {
  std::string lower = base::ToLowerUnicode(relPath);
  if (base::StartsWith(lower, "bin/") || base::Contains(lower, "/bin/")) return true;
  std::string_view name = lower;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return base::EndsWith(name, ".exe") || name == "java";
}

int64_t RuntimeTreeTotalSize(const models::RuntimeTreeManifest& manifest) {
  int64_t total = 0;
  for (const models::RuntimeTreeFile& file : manifest.Files) {
    if (file.Size <= 0) continue;
    // Compares by subtraction because the sum itself could overflow. A total that does not fit
    // gives 0, the same answer as a manifest without positive sizes.
    if (total > std::numeric_limits<int64_t>::max() - file.Size) return 0;
    total += file.Size;
  }
  return total;
}

}  // namespace sources
