#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/entries.h"
#include "archive/entry_data.h"
#include "archive/extraction.h"
#include "archive/libarchive.h"
#include "archive/tar_headers.h"
#include "base/strings.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace archive {

namespace {

constexpr int64_t kTarBlock = 512;

// Header bytes kept for one entry at most. The reader refuses a single extended header
// beyond a megabyte; headers past this bound are admitted by the reader's own view alone.
constexpr size_t kMaxKeptHeaderBytes = size_t{8} << 20;

// Feeds the tar reader with the output of the gzip reader, keeping a copy of the bytes the
// tar reader consumes for one entry's headers so that their raw blocks can be read as well.
class GzipFeed {
 public:
  explicit GzipFeed(la_archive* gz) : gz_(gz), chunk_(kReadBlockSize) {}

  static la_ssize_t read(la_archive* tar, void* self, const void** buffer) {
    auto& feed = *static_cast<GzipFeed*>(self);
    la_ssize_t n = archive_read_data(feed.gz_, feed.chunk_.data(), feed.chunk_.size());
    if (n < 0) {
      feed.failure_ = from_archive(feed.gz_);
      archive_set_error(tar, -1, "%s", feed.failure_->Message().c_str());
      return ARCHIVE_FATAL;
    }
    feed.keep(tar, static_cast<size_t>(n));
    *buffer = feed.chunk_.data();
    return n;
  }

  // The tar reader is about to read the headers of an entry that begin at stream offset start.
  void beginHeaders(int64_t start) {
    inHeaders_ = true;
    headersStart_ = start;
  }

  // The kept stream bytes from start to end; empty when they were not kept. Valid until the
  // next read.
  std::string_view keptBytes(int64_t start, int64_t end) const {
    int64_t keptEnd = keptStart_ + static_cast<int64_t>(kept_.size());
    if (start < keptStart_ || start >= keptEnd || end <= start) return {};
    end = std::min(end, keptEnd);
    return std::string_view(kept_).substr(static_cast<size_t>(start - keptStart_),
                                          static_cast<size_t>(end - start));
  }

  void endHeaders() { inHeaders_ = false; }

  // The gzip reader's failure, if it failed: the tar reader's own report of it is vaguer.
  const std::optional<base::Error>& failure() const { return failure_; }

 private:
  void keep(la_archive* tar, size_t n) {
    // Outside headers, only what the tar reader has not consumed yet may still be headers.
    int64_t from = inHeaders_ ? headersStart_ : archive_filter_bytes(tar, 0);
    if (from > keptStart_) {
      size_t drop =
          static_cast<size_t>(std::min<int64_t>(from - keptStart_, static_cast<int64_t>(kept_.size())));
      kept_.erase(0, drop);
      keptStart_ += static_cast<int64_t>(drop);
    }
    bool contiguous = keptStart_ + static_cast<int64_t>(kept_.size()) == handed_;
    if (contiguous && kept_.size() + n <= kMaxKeptHeaderBytes) {
      kept_.append(chunk_.data(), n);
    } else {
      kept_.clear();
      keptStart_ = handed_ + static_cast<int64_t>(n);
    }
    handed_ += static_cast<int64_t>(n);
  }

  la_archive* gz_;
  std::vector<char> chunk_;
  std::string kept_;  // stream bytes from keptStart_ on
  int64_t keptStart_ = 0;
  int64_t handed_ = 0;  // stream bytes handed to the tar reader
  bool inHeaders_ = false;
  int64_t headersStart_ = 0;
  std::optional<base::Error> failure_;
};

// The type flag as the reader's view of the entry implies it, for headers whose blocks could
// not be read. Kinds without a tar type flag get -1, which no check admits.
int impliedTypeflag(archive_entry* e) {
  if (archive_entry_hardlink(e)) return '1';
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return '0';
    case AE_IFLNK:
      return '2';
    case AE_IFCHR:
      return '3';
    case AE_IFBLK:
      return '4';
    case AE_IFDIR:
      return '5';
    case AE_IFIFO:
      return '6';
    default:
      return -1;
  }
}

TarHeader tarHeaderOf(archive_entry* e, const TarHeaderBlocks& blocks) {
  const char* name = archive_entry_pathname(e);
  TarHeader header{.name = name ? name : "",
                   .typeflag = blocks.typeflag.value_or(impliedTypeflag(e)),
                   .mode = archive_entry_perm(e),
                   .size = archive_entry_size(e)};
  // The reader presents a pax path up to its first NUL byte, a name the archive never gave.
  // The record is taken whole instead, to be refused as any name holding a NUL byte is.
  auto withNul = std::find_if(blocks.paxPaths.begin(), blocks.paxPaths.end(),
                              [](const std::string& path) { return path.find('\0') != std::string::npos; });
  if (withNul != blocks.paxPaths.end()) header.name = *withNul;
  return header;
}

base::Error tarError(la_archive* tar, const GzipFeed& feed) {
  return feed.failure() ? *feed.failure() : from_archive(tar);
}

// A link entry admitted by the caller's OnLink: checked like any entry, then handed over.
base::Result<void> handOnLink(archive_entry* e, const TarHeader& header, Extraction& state,
                              const LinkHandler& onLink) {
  if (header.name.empty()) return base::Fail(base::NewError("tar entry has empty name"));
  TRY(state.destination(header.name, "tar"));
  const bool symbolic = header.typeflag == '2';
  const char* target = symbolic ? archive_entry_symlink(e) : archive_entry_hardlink(e);
  if (!target || !*target)
    return base::Fail(base::Errorf("tar link {} has no target", base::Quote(header.name)));
  return onLink(LinkEntry{.Name = header.name,
                          .Target = target,
                          .kind = symbolic ? LinkEntry::Kind::Symbolic : LinkEntry::Kind::Hard});
}

int64_t roundUpToBlock(int64_t offset) { return (offset + kTarBlock - 1) / kTarBlock * kTarBlock; }

}  // namespace

// Entries are admitted by the type flag in their own header block. Headers that the tar
// reader consumes silently but that are entries in their own right (a pax global header, 'g',
// for one) are counted and refused like any other entry of an unsupported type. Headers the
// reader only warns about (damaged blocks, malformed extended records) are refused too.
base::Result<void> ExtractTarGz(const std::string& archivePath, const std::string& destDir, Options options,
                                const LinkHandler& onLink) {
  options = options.withDefaults();
  Utf8Names utf8Names;
  ArchiveFile file = TRY(ArchiveFile::openRead(archivePath));

  Reader gz(archive_read_new());
  archive_read_support_filter_gzip(gz.get());
  archive_read_support_format_raw(gz.get());
  archive_read_support_format_empty(gz.get());
  if (archive_read_open_fd(gz.get(), file.fd(), kReadBlockSize) != ARCHIVE_OK)
    return base::Fail(from_archive(gz.get()));
  if (archive_filter_code(gz.get(), 0) != ARCHIVE_FILTER_GZIP)
    return base::Fail(base::NewError("gzip: invalid header"));
  archive_entry* stream = nullptr;
  int opened = archive_read_next_header(gz.get(), &stream);
  if (opened == ARCHIVE_EOF) return {};  // nothing inside the gzip layer: an empty archive
  if (opened != ARCHIVE_OK) return base::Fail(from_archive(gz.get()));

  GzipFeed feed(gz.get());
  Reader tar(archive_read_new());
  archive_read_support_format_tar(tar.get());
  feed.beginHeaders(0);
  if (archive_read_open(tar.get(), &feed, nullptr, &GzipFeed::read, nullptr) != ARCHIVE_OK)
    return base::Fail(tarError(tar.get(), feed));

  Extraction state(destDir, options);
  for (bool first = true;; first = false) {
    // Whatever is left of the previous entry (a directory's) is skipped first, so that the
    // headers of this one start at the next block boundary.
    if (!first && archive_read_data_skip(tar.get()) != ARCHIVE_OK)
      return base::Fail(tarError(tar.get(), feed));
    int64_t start = roundUpToBlock(archive_filter_bytes(tar.get(), 0));
    feed.beginHeaders(start);
    archive_entry* e = nullptr;
    int status = archive_read_next_header(tar.get(), &e);
    TarHeaderBlocks blocks = parseTarHeaderBlocks(feed.keptBytes(start, archive_filter_bytes(tar.get(), 0)));
    feed.endHeaders();

    for (const RawTarHeader& hidden : blocks.hidden) {
      TRY(state.countEntry());
      TRY(rejectUnsafeTarEntry(TarHeader{.name = hidden.name, .typeflag = hidden.typeflag}));
    }
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK) return base::Fail(tarError(tar.get(), feed));

    TarHeader header = tarHeaderOf(e, blocks);
    // The compressed bytes taken from the file, the gzip layer's input.
    TRY(state.progress(file.fd(), archive_filter_bytes(gz.get(), -1)));
    TRY(state.countEntry());
    if (onLink && (header.typeflag == '1' || header.typeflag == '2')) {
      TRY(handOnLink(e, header, state, onLink));
      continue;
    }
    TRY(rejectUnsafeTarEntry(header));
    auto kind = archive_entry_filetype(e);
    if (kind == AE_IFDIR && Extraction::namesRoot(header.name)) continue;
    std::string dest = TRY(state.destination(header.name, "tar"));
    if (kind == AE_IFDIR) {
      TRY(paths::MkdirAll(dest, 0755));
      continue;
    }
    if (kind != AE_IFREG || archive_entry_hardlink(e)) {
      // An admitted type flag that the reader nevertheless sees as something else.
      return base::Fail(
          base::Errorf("unsupported tar entry type {} for {}", header.typeflag, base::Quote(header.name)));
    }
    TRY(state.addDeclaredSize(header.size));
    TRY(paths::MkdirAll(paths::Dir(dest), 0755));
    EntryData data(tar.get(), header.name, header.size);
    TRY(paths::WriteNewFile(dest, data, modeForTar(header)));
  }
}

}  // namespace archive
