/*
 * Reads a zip file's central directory straight from its descriptor. readCentralDirectory finds
 * the directory through the end record at the tail of the file, or through the zip64 end record
 * when a field there is at its maximum, loads it whole and turns it into ZipRecords.
 * localDataOffset and zipMode then work on one such record. Offsets and lengths come from the file
 * itself, so they are compared with the bytes at hand before they are used.
 */
#include "archive/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

namespace archive {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kRecordSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The fixed part of each structure; names, extra fields and comments come on top of these sizes.
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kRecordSize = 46;
constexpr size_t kLocalSize = 30;
// The comment length is a 16-bit field, which bounds how far from the end of the file the end
// record can start.
constexpr size_t kMaxCommentSize = 0xffff;

base::Error notValid() { return base::NewError("zip: not a valid zip file"); }

// Little-endian fields of a byte string, bounds checked by the caller.
class LittleEndianFields {
 public:
  explicit LittleEndianFields(std::string_view bytes) : bytes_(bytes) {}
  uint64_t get(size_t at, size_t width) const {
    uint64_t value = 0;
    // Goes from the highest byte down, so the bytes 50 4b 05 06 give 0x06054b50. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended over the others.
    for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(get(at, 2)); }
  uint32_t u32(size_t at) const { return static_cast<uint32_t>(get(at, 4)); }
  uint64_t u64(size_t at) const { return get(at, 8); }

 private:
  std::string_view bytes_;
};

// Returns exactly size bytes or fails; a file that ends early counts as an invalid zip. pread
// leaves the descriptor's position alone, which matters because ExtractZip calls localDataOffset
// while libarchive is reading from the same descriptor.
base::Result<std::string> readAt(int fd, int64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::FromErrno(errno, "read"));
    }
    if (n == 0) return base::Fail(notValid());
    done += static_cast<size_t>(n);
  }
  return out;
}

base::Result<int64_t> fileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::FromErrno(errno, "stat"));
  return static_cast<int64_t>(st.st_size);
}

// Where the end record says the directory lies. The values are as stored; readCentralDirectory
// checks them against the file size.
struct DirectoryLocation {
  uint64_t records = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

base::Result<DirectoryLocation> locateDirectory(int fd, int64_t size) {
  if (size < static_cast<int64_t>(kEndSize)) return base::Fail(notValid());
  // At most 22 + 65535 = 65557 bytes, enough to hold an end record with the longest comment.
  size_t tailSize = static_cast<size_t>(std::min<int64_t>(size, kEndSize + kMaxCommentSize));
  int64_t tailStart = size - static_cast<int64_t>(tailSize);
  std::string tail = TRY(readAt(fd, tailStart, tailSize));
  LittleEndianFields f(tail);
  // The last end record whose comment fits in the file.
  size_t end = std::string::npos;
  // Searches backwards from the last position where 22 bytes still fit. With a tail of 22 bytes,
  // only i = 0 is tried. Bytes after the comment are tolerated, since its end may fall short of
  // the tail's.
  for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (f.u32(i) == kEndSignature && i + kEndSize + f.u16(i + 20) <= tailSize) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return base::Fail(notValid());
  DirectoryLocation loc{.records = f.u16(end + 10), .size = f.u32(end + 12), .offset = f.u32(end + 16)};
  // A field at its maximum stands for a value kept in the zip64 end record, so one such field is
  // enough to go on.
  if (loc.records != 0xffff && loc.size != 0xffffffff && loc.offset != 0xffffffff) return loc;

  int64_t endAt = tailStart + static_cast<int64_t>(end);
  // The locator sits directly before the end record, so there must be room for it there.
  if (endAt < static_cast<int64_t>(kEnd64LocatorSize)) return base::Fail(notValid());
  std::string locator = TRY(readAt(fd, endAt - static_cast<int64_t>(kEnd64LocatorSize), kEnd64LocatorSize));
  LittleEndianFields l(locator);
  if (l.u32(0) != kEnd64LocatorSignature) return base::Fail(notValid());
  uint64_t end64At = l.u64(8);
  if (end64At > static_cast<uint64_t>(size) - kEnd64Size) return base::Fail(notValid());
  std::string end64 = TRY(readAt(fd, static_cast<int64_t>(end64At), kEnd64Size));
  LittleEndianFields e(end64);
  if (e.u32(0) != kEnd64Signature) return base::Fail(notValid());
  return DirectoryLocation{.records = e.u64(32), .size = e.u64(40), .offset = e.u64(48)};
}

// Takes the sizes and offset that overflowed their 32-bit fields from the zip64 extra field.
// Without it an uncompressed size of 2^32-1 is taken as it stands (old archives do reach it);
// a compressed size or offset of 2^32-1 is not plausible and fails.
base::Result<void> applyZip64(std::string_view extra, bool needSize, bool needCompressed, bool needOffset,
                              ZipRecord& record) {
  // The extra field is a run of blocks, each a 2-byte id, a 2-byte length and that many bytes. A
  // block that overruns the field fails; fewer than four bytes left at the end are ignored.
  LittleEndianFields f(extra);
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = f.u16(at), length = f.u16(at + 2);
    if (at + 4 + length > extra.size()) return base::Fail(notValid());
    if (id == 0x0001) {
      size_t p = at + 4, stop = at + 4 + length;
      // The block holds just the overflowed values, in a fixed order, so p moves only for a value
      // that is needed. With size and offset needed and a length of 16, the size is read at at + 4
      // and the offset at at + 12. A needed compressed size is stepped over without being stored.
      auto take = [&](bool& need, uint64_t* out) {
        if (!need || p + 8 > stop) return;
        if (out) *out = f.u64(p);
        p += 8;
        need = false;
      };
      take(needSize, &record.uncompressedSize);
      take(needCompressed, nullptr);
      take(needOffset, &record.localHeaderOffset);
    }
    at += 4 + length;
  }
  if (needCompressed || needOffset) return base::Fail(notValid());
  return {};
}

}  // namespace

base::Result<std::vector<ZipRecord>> readCentralDirectory(int fd) {
  int64_t size = TRY(fileSize(fd));
  DirectoryLocation loc = TRY(locateDirectory(fd, size));
  // The offset is checked first, so that the subtraction cannot wrap around.
  if (loc.offset > static_cast<uint64_t>(size) || loc.size > static_cast<uint64_t>(size) - loc.offset ||
      loc.size > std::numeric_limits<size_t>::max())
    return base::Fail(notValid());
  std::string directory = TRY(readAt(fd, static_cast<int64_t>(loc.offset), static_cast<size_t>(loc.size)));
  LittleEndianFields f(directory);

  std::vector<ZipRecord> records;
  size_t at = 0;
  // The count is not used to reserve memory: a count larger than the directory holds fails at the
  // first missing record.
  for (uint64_t i = 0; i < loc.records; ++i) {
    if (at + kRecordSize > directory.size() || f.u32(at) != kRecordSignature) return base::Fail(notValid());
    size_t nameLength = f.u16(at + 28), extraLength = f.u16(at + 30), commentLength = f.u16(at + 32);
    size_t next = at + kRecordSize + nameLength + extraLength + commentLength;
    if (next > directory.size()) return base::Fail(notValid());
    ZipRecord record{.name = directory.substr(at + kRecordSize, nameLength),
                     .madeBy = f.u16(at + 4),
                     .externalAttributes = f.u32(at + 38),
                     .uncompressedSize = f.u32(at + 24),
                     .localHeaderOffset = f.u32(at + 42)};
    // Noted before applyZip64 runs, which overwrites these fields with the 64-bit values.
    bool wantSize = record.uncompressedSize == 0xffffffff;
    bool wantCompressed = f.u32(at + 20) == 0xffffffff;
    bool wantOffset = record.localHeaderOffset == 0xffffffff;
    if (wantSize || wantCompressed || wantOffset) {
      std::string_view extra = std::string_view(directory).substr(at + kRecordSize + nameLength, extraLength);
      TRY(applyZip64(extra, wantSize, wantCompressed, wantOffset, record));
    }
    records.push_back(std::move(record));
    at = next;
  }
  return records;
}

base::Result<int64_t> localDataOffset(int fd, const ZipRecord& record) {
  // Leaves room for the fixed header, so that the cast and the first addition below stay in the
  // signed range.
  if (record.localHeaderOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - kLocalSize)
    return base::Fail(notValid());
  auto offset = static_cast<int64_t>(record.localHeaderOffset);
  std::string header = TRY(readAt(fd, offset, kLocalSize));
  LittleEndianFields f(header);
  if (f.u32(0) != kLocalSignature) return base::Fail(notValid());
  // The name and extra lengths are the local header's own, as they may differ from the central
  // directory's. A header at 100 with a 5-byte name and 28 extra bytes gives 100 + 30 + 5 + 28 =
  // 163.
  return offset + static_cast<int64_t>(kLocalSize) + f.u16(26) + f.u16(28);
}

mode_t zipMode(const ZipRecord& record) {
  switch (record.madeBy >> 8) {
    case 3:     // Unix
    case 19: {  // macOS
      // The Unix mode is the upper half of the attributes: 0x81a40000 gives 0100644, a regular
      // file with mode 0644.
      mode_t unixMode = record.externalAttributes >> 16;
      mode_t type = unixMode & S_IFMT;
      switch (type) {
        case S_IFDIR:
        case S_IFLNK:
        case S_IFIFO:
        case S_IFCHR:
        case S_IFBLK:
        case S_IFSOCK:
          break;
        default:
          // Also reached when no type bits are set, so a bare 0755 becomes a regular file with
          // mode 0755.
          type = S_IFREG;
      }
      return type | (unixMode & 07777);
    }
    case 0:     // MS-DOS
    case 11:    // NTFS
    case 14: {  // VFAT
      mode_t mode = (record.externalAttributes & 0x10) ? (S_IFDIR | 0777) : (S_IFREG | 0666);
      // Read-only clears the write bits: 0666 becomes 0444, and a directory's 0777 becomes 0555.
      if (record.externalAttributes & 0x01) mode &= ~mode_t{0222};
      return mode;
    }
    default:
      // Carries no permission bits at all, so a caller must choose them.
      return S_IFREG;
  }
}

}  // namespace archive
