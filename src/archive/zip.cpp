#include <algorithm>
#include <limits>

#include "archive/archive.h"
#include "archive/entries.h"
#include "archive/entry_data.h"
#include "archive/extraction.h"
#include "archive/libarchive.h"
#include "archive/zip_directory.h"
#include "base/strings.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace archive {

namespace {

// The records in the order the reader presents their entries: by local header offset.
// Two records that share a local header would be read as one entry and are refused.
base::Result<std::vector<const ZipRecord*>> readingOrder(const std::vector<ZipRecord>& records) {
  std::vector<const ZipRecord*> order;
  order.reserve(records.size());
  for (const ZipRecord& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const ZipRecord* a, const ZipRecord* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->localHeaderOffset == order[i - 1]->localHeaderOffset)
      return base::Fail(base::Errorf("zip entries {} and {} share one local header",
                                     base::Quote(order[i - 1]->name), base::Quote(order[i]->name)));
  }
  return order;
}

int64_t declaredSize(const ZipRecord& record) {
  // Beyond the 64-bit signed range: negative, which every size limit refuses.
  if (record.uncompressedSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
  return static_cast<int64_t>(record.uncompressedSize);
}

// Longest symbolic link target read from an entry's data.
constexpr int64_t kMaxLinkTarget = 4096;

// A symbolic link entry admitted by the caller's OnLink: checked like any entry, then handed
// over with its target, which the reader gives with the header or, failing that, is the data.
base::Result<void> handOnLink(la_archive* zip, archive_entry* e, const ZipEntry& entry, Extraction& state,
                              const LinkHandler& onLink) {
  if (entry.name.empty()) return base::Fail(base::NewError("zip entry has empty name"));
  TRY(state.destination(entry.name, "zip"));
  std::string target;
  if (const char* given = archive_entry_symlink(e); archive_entry_filetype(e) == AE_IFLNK && given) {
    target = given;
  } else {
    if (entry.size < 0 || entry.size > kMaxLinkTarget)
      return base::Fail(
          base::Errorf("zip link {} has a target of {} bytes", base::Quote(entry.name), entry.size));
    EntryData data(zip, entry.name, entry.size);
    target.resize(static_cast<size_t>(entry.size));
    size_t done = 0;
    while (done < target.size()) {
      size_t n = TRY(data.Read(std::span<char>(target.data() + done, target.size() - done)));
      if (n == 0) break;
      done += n;
    }
  }
  if (target.empty()) return base::Fail(base::Errorf("zip link {} has no target", base::Quote(entry.name)));
  return onLink(LinkEntry{.Name = entry.name, .Target = target, .kind = LinkEntry::Kind::Symbolic});
}

}  // namespace

// Names, declared sizes and file modes come from the central directory; libarchive supplies
// each entry's data, checked against its CRC-32. The entries are taken in the order of their
// local headers, the order in which the reader finds them. Any entry the reader only warns
// about (a local header that declares other sizes or checksums than the central directory,
// for one) is refused, so that nothing is written on a guess.
base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir, Options options,
                              const LinkHandler& onLink) {
  options = options.withDefaults();
  Utf8Names utf8Names;
  ArchiveFile file = TRY(ArchiveFile::openRead(archivePath));
  std::vector<ZipRecord> records = TRY(readCentralDirectory(file.fd()));
  std::vector<const ZipRecord*> order = TRY(readingOrder(records));
  if (order.empty()) return {};  // the reader refuses an archive without entries

  Reader zip(archive_read_new());
  archive_read_support_format_zip_seekable(zip.get());
  if (archive_read_open_fd(zip.get(), file.fd(), kReadBlockSize) != ARCHIVE_OK)
    return base::Fail(from_archive(zip.get()));

  Extraction state(destDir, options);
  for (size_t next = 0;; ++next) {
    archive_entry* e = nullptr;
    int status = archive_read_next_header(zip.get(), &e);
    if (status == ARCHIVE_EOF && next == order.size()) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) return base::Fail(from_archive(zip.get()));
    if (status == ARCHIVE_EOF || next == order.size())
      return base::Fail(base::NewError("zip central directory does not match the entries in the archive"));
    const ZipRecord& record = *order[next];
    // The reader consumes a link's target with its header; for every other entry it stops where
    // the entry's data starts, which ties the entry to its record.
    if (archive_entry_filetype(e) != AE_IFLNK) {
      int64_t dataStart = TRY(localDataOffset(file.fd(), record));
      if (archive_filter_bytes(zip.get(), 0) != dataStart)
        return base::Fail(
            base::Errorf("zip entry {} does not match its local header", base::Quote(record.name)));
    }
    ZipEntry entry{.name = record.name, .mode = zipMode(record), .size = declaredSize(record)};

    TRY(state.progress(file.fd(), archive_filter_bytes(zip.get(), 0)));
    TRY(state.countEntry());
    if (onLink && (entry.mode & S_IFMT) == S_IFLNK) {
      TRY(handOnLink(zip.get(), e, entry, state, onLink));
      continue;
    }
    TRY(rejectUnsafeZipEntry(entry));
    if (isZipDirectory(entry) && Extraction::namesRoot(entry.name)) continue;
    std::string dest = TRY(state.destination(entry.name, "zip"));
    if (isZipDirectory(entry)) {
      TRY(paths::MkdirAll(dest, 0755));
      continue;
    }
    TRY(state.addDeclaredSize(entry.size));
    TRY(paths::MkdirAll(paths::Dir(dest), 0755));
    EntryData data(zip.get(), entry.name, entry.size);
    TRY(paths::WriteNewFile(dest, data, modeForZip(entry)));
  }
  return {};
}

}  // namespace archive
