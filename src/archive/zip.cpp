#include "archive/archive.h"
#include "archive/entries.h"
#include "archive/entry_data.h"
#include "archive/extraction.h"
#include "archive/libarchive.h"
#include "archive/write_file.h"
#include "paths/paths.h"

namespace archive {

namespace {

zipEntry zipEntryOf(archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  return zipEntry{.name = name ? name : "", .mode = archive_entry_mode(e), .size = archive_entry_size(e)};
}

}  // namespace

// The reader works from the central directory and reports its declared sizes. When a local
// header declares other sizes or checksums than the central directory, the reader only warns;
// such an entry is refused, like every entry the reader warns about, so that no entry is
// written on a guess.
base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir, Options options) {
  options = options.withDefaults();
  Utf8Names utf8Names;
  archiveFile file = TRY(archiveFile::open(archivePath));
  Reader zip(archive_read_new());
  archive_read_support_format_zip_seekable(zip.get());
  if (archive_read_open_fd(zip.get(), file.fd(), kReadBlockSize) != ARCHIVE_OK)
    return base::fail(from_archive(zip.get()));

  extraction state(destDir, options);
  for (;;) {
    archive_entry* e = nullptr;
    int status = archive_read_next_header(zip.get(), &e);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return base::fail(from_archive(zip.get()));
    zipEntry entry = zipEntryOf(e);

    TRY(state.countEntry());
    TRY(rejectUnsafeZipEntry(entry));
    std::string dest = TRY(state.destination(entry.name, "zip"));
    if (isZipDirectory(entry)) {
      TRY(paths::MkdirAll(dest, 0755));
      continue;
    }
    TRY(state.addDeclaredSize(entry.size));
    TRY(paths::MkdirAll(paths::Dir(dest), 0755));
    entryData data(zip.get(), entry.name, entry.size);
    TRY(writeNewFile(dest, data, modeForZip(entry)));
  }
  return {};
}

}  // namespace archive
