/*
 * Keeps the running limits of one extraction and turns entry names into destination paths.
 * ExtractTarGz counts an entry first, then asks for its destination, and adds a regular file's
 * size before writing it, so a limit stops the run ahead of that data. An object serves one
 * archive, since its totals and used names are not reset.
 */
#include "archive/extraction.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/strings.h"
#include "paths/paths.h"

namespace archive {

base::Result<void> Extraction::countEntry() {
  ++entries_;
  if (entries_ > options_.MaxFiles)
    return base::Fail(base::Errorf("archive has too many files: {}", entries_));
  return {};
}

base::Result<std::string> Extraction::destination(std::string_view name, std::string_view format) {
  auto joined = paths::SafeJoin(destDir_, name);
  if (!joined) {
    const base::Error& cause = joined.error();
    return base::Fail(base::WrapAs(
        fmt::format("unsafe {} path {}: {}", format, base::Quote(name), cause.Message()), cause));
  }
  // The insert both tests and records: after "Lib/a.jar", "lib/A.jar" fails. The returned path
  // keeps its case.
  if (!foldedDestinations_.insert(base::ToLowerUnicode(*joined)).second)
    return base::Fail(base::Errorf("duplicate archive path {}", base::Quote(name)));
  return *joined;
}

base::Result<void> Extraction::progress(int fd, int64_t bytesRead) {
  if (!options_.Progress) return {};
  if (archiveBytes_ < 0) {
    struct stat st;
    // A failed fstat stores 0, which also counts as asked, so it is not retried.
    archiveBytes_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  return options_.Progress(bytesRead, archiveBytes_);
}

bool Extraction::namesRoot(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return paths::Clean(slashed) == ".";
}

base::Result<void> Extraction::addDeclaredSize(int64_t size) {
  // Compared before adding, so the sum cannot overflow.
  if (size < 0 || size > options_.MaxTotalBytes - totalBytes_)
    return base::Fail(base::Errorf("archive uncompressed size exceeds limit {}", options_.MaxTotalBytes));
  totalBytes_ += size;
  return {};
}

}  // namespace archive
