// libarchive for the extractor. Its handle type is called "struct archive", which would clash
// with this component's namespace, so the headers are seen here under the tag la_archive; the
// functions keep their names (C linkage does not depend on the tag). Include this header
// instead of <archive.h> or <archive_entry.h>.
#pragma once

#define archive la_archive
#include <archive.h>
#include <archive_entry.h>
#undef archive

#include <locale.h>

#include <memory>
#include <string>
#include <utility>

#include "base/result.h"
#include "paths/unique_fd.h"

namespace archive {

struct ReaderFree {
  void operator()(la_archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<la_archive, ReaderFree>;

// An archive file opened read-only (and close-on-exec) for a reader; closed when it goes.
class ArchiveFile {
 public:
  // The open error is "open <path>: <reason>".
  static base::Result<ArchiveFile> openRead(const std::string& path);
  ArchiveFile(ArchiveFile&& other) noexcept = default;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  int fd() const { return fd_.get(); }

 private:
  explicit ArchiveFile(paths::UniqueFd fd) : fd_(std::move(fd)) {}
  paths::UniqueFd fd_;
};

// Block size of the readers over archive files.
inline constexpr size_t kReadBlockSize = 64 * 1024;

// libarchive's last error on a, as a plain error with its text (and its errno when it is one).
base::Error from_archive(la_archive* a);

// While alive, the calling thread decodes archive entry names as UTF-8, whatever the process
// locale: libarchive converts names stored as UTF-8 (zip names flagged UTF-8, pax records) to
// the thread's locale, and in the "C" locale every name outside ASCII would be mangled.
// Names stored without a charset stay the bytes they are.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace archive
