/*
 * Wraps the libarchive and locale calls that the readers share.
 */
#include "archive/libarchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace archive {

base::Result<ArchiveFile> ArchiveFile::openRead(const std::string& path) {
  return ArchiveFile(TRY(paths::Open(path, O_RDONLY)));
}

base::Error from_archive(la_archive* a) {
  const char* text = archive_error_string(a);
  std::string message = text && *text ? text : "archive read failed";
  int code = archive_errno(a);
  // A code of -1, as GzipFeed::read sets, is no errno and leaves just the text.
  if (code > 0) return base::WithDetail(std::move(message), base::Errno(code));
  return base::NewError(std::move(message));
}

Utf8Names::Utf8Names() {
  utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8_) previous_ = ::uselocale(utf8_);
}

Utf8Names::~Utf8Names() {
  // Without a new locale nothing was switched. Otherwise the old one is restored first, since a
  // locale in use must not be freed.
  if (!utf8_) return;
  ::uselocale(previous_);
  ::freelocale(utf8_);
}

}  // namespace archive
