// The bookkeeping of one extraction, shared by the zip and tar readers: the entry count, the
// running total of declared file sizes, and the destinations already used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/archive.h"
#include "base/result.h"

namespace archive {

class Extraction {
 public:
  // options must already carry their defaults.
  Extraction(std::string destDir, Options options) : destDir_(std::move(destDir)), options_(options) {}

  // Tells the options' Progress, if any, how far reading the archive file at fd has come;
  // bytesRead is what the reader took from the file. Its error is returned.
  base::Result<void> progress(int fd, int64_t bytesRead);

  // Counts one more entry; beyond MaxFiles fails with "archive has too many files: %d".
  base::Result<void> countEntry();

  // Where an entry goes: SafeJoin of the destination directory and the name, refused as
  // "unsafe <format> path %q: %w"; a destination that another entry already took, ignoring
  // case, fails with "duplicate archive path %q".
  base::Result<std::string> destination(std::string_view name, std::string_view format);

  // True for a directory entry that names the destination directory itself ("./", as
  // `tar -C dir -czf x.tar.gz .` writes first): there is nothing to create, so it is skipped.
  static bool namesRoot(std::string_view name);

  // Adds a regular file's declared size to the total; beyond MaxTotalBytes fails with
  // "archive uncompressed size exceeds limit %d". A negative size (a value the reader could
  // not represent) counts as beyond the limit.
  base::Result<void> addDeclaredSize(int64_t size);

 private:
  std::string destDir_;
  Options options_;
  int64_t entries_ = 0;
  int64_t totalBytes_ = 0;
  int64_t archiveBytes_ = -1;  // the archive file's size, once asked
  std::unordered_set<std::string> foldedDestinations_;
};

}  // namespace archive
