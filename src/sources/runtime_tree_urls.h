// Addresses and file rules of a runtime published as a tree: a listing of files that lie on
// the mirrors below the listing's directory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "models/records.h"
#include "sources/base_endpoints.h"

namespace sources {

// Each endpoint unchanged but for its URL, whose path loses its last element (query and
// fragment kept). A URL that does not parse fails the whole list.
base::Result<models::List<models::Endpoint>> DeriveBaseURLs(const models::List<models::Endpoint>& endpoints);

// Fails with "unsafe runtime file path %q" for an absolute path or one with a segment that
// fails isSafeRemoteSegment (an empty, "." or ".." segment, or one holding "/" or "\", judged
// percent-decoded).
base::Result<void> CheckTreeFilePath(std::string_view relPath);

// Per base endpoint, in order: the base with role "file", URL the base URL joined with
// relPath, ID "<base id>/<relPath>". Errors: those of CheckTreeFilePath; the parse error of
// any base URL that does not parse.
base::Result<models::List<models::Endpoint>> TreeFileEndpoints(const models::List<models::Endpoint>& bases,
                                                               std::string_view relPath);

// TreeFileEndpoints for the many files of one tree: each base URL is taken apart once, not
// once per file.
class TreeFileURLs {
 public:
  explicit TreeFileURLs(const models::List<models::Endpoint>& bases);
  // What TreeFileEndpoints(bases, relPath) returns.
  base::Result<models::List<models::Endpoint>> endpoints(std::string_view relPath) const;

 private:
  struct Base {
    models::Endpoint endpoint;
    base::Result<URLPathParts> url;
  };
  std::vector<Base> bases_;
};

// True for files that must be executable whatever the listing says: anything in a "bin"
// directory (any letter case), "*.exe", and a file named "java".
bool IsRuntimeExecutablePath(std::string_view relPath);

// The sum of the positive file sizes; 0 (unknown) when it would exceed int64_t.
int64_t RuntimeTreeTotalSize(const models::RuntimeTreeManifest& manifest);

}  // namespace sources
