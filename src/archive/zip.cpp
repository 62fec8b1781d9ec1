#include <algorithm>
#include <limits>

#include "archive/archive.h"
#include "archive/entries.h"
#include "archive/entry_data.h"
#include "archive/extraction.h"
#include "archive/libarchive.h"
#include "paths/files.h"
#include "archive/zip_directory.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace archive {

namespace {

// The records in the order the reader presents their entries: by local header offset.
// Two records that share a local header would be read as one entry and are refused.
base::Result<std::vector<const zipRecord*>> readingOrder(const std::vector<zipRecord>& records) {
  std::vector<const zipRecord*> order;
  order.reserve(records.size());
  for (const zipRecord& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const zipRecord* a, const zipRecord* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->localHeaderOffset == order[i - 1]->localHeaderOffset)
      return base::fail(base::errorf("zip entries {} and {} share one local header",
                                     base::quote(order[i - 1]->name), base::quote(order[i]->name)));
  }
  return order;
}

int64_t declaredSize(const zipRecord& record) {
  // Beyond the 64-bit signed range: negative, which every size limit refuses.
  if (record.uncompressedSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
  return static_cast<int64_t>(record.uncompressedSize);
}

}  // namespace

// Names, declared sizes and file modes come from the central directory; libarchive supplies
// each entry's data, checked against its CRC-32. The entries are taken in the order of their
// local headers, the order in which the reader finds them. Any entry the reader only warns
// about (a local header that declares other sizes or checksums than the central directory,
// for one) is refused, so that nothing is written on a guess.
base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir, Options options) {
  options = options.withDefaults();
  Utf8Names utf8Names;
  archiveFile file = TRY(archiveFile::open(archivePath));
  std::vector<zipRecord> records = TRY(readCentralDirectory(file.fd()));
  std::vector<const zipRecord*> order = TRY(readingOrder(records));
  if (order.empty()) return {};  // the reader refuses an archive without entries

  Reader zip(archive_read_new());
  archive_read_support_format_zip_seekable(zip.get());
  if (archive_read_open_fd(zip.get(), file.fd(), kReadBlockSize) != ARCHIVE_OK)
    return base::fail(from_archive(zip.get()));

  extraction state(destDir, options);
  for (size_t next = 0;; ++next) {
    archive_entry* e = nullptr;
    int status = archive_read_next_header(zip.get(), &e);
    if (status == ARCHIVE_EOF && next == order.size()) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) return base::fail(from_archive(zip.get()));
    if (status == ARCHIVE_EOF || next == order.size())
      return base::fail(base::error("zip central directory does not match the entries in the archive"));
    const zipRecord& record = *order[next];
    // The reader consumes a link's target with its header; for every other entry it stops where
    // the entry's data starts, which ties the entry to its record.
    if (archive_entry_filetype(e) != AE_IFLNK) {
      int64_t dataStart = TRY(localDataOffset(file.fd(), record));
      if (archive_filter_bytes(zip.get(), 0) != dataStart)
        return base::fail(
            base::errorf("zip entry {} does not match its local header", base::quote(record.name)));
    }
    zipEntry entry{.name = record.name, .mode = zipMode(record), .size = declaredSize(record)};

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
    TRY(paths::WriteNewFile(dest, data, modeForZip(entry)));
  }
  return {};
}

}  // namespace archive
