/*
 * Produces the archives the extraction tests read, in three ways: whole zip and tar.gz files
 * written through libarchive from a list of entries, single tar blocks put together by hand, and
 * changes to the bytes of a finished zip. The hand-made blocks are meant to be joined as header,
 * body and end, then compressed with writeGzip. The zip changes find their place through the
 * central directory, so they take the name currently stored there. Two further helpers report what
 * is on disk after an extraction. Failures to build an archive throw std::runtime_error.
 */
#include "builders.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>

#include "archive/libarchive.h"

namespace archivetest {

namespace {

// Lets unique_ptr release the writer when check throws halfway through.
struct WriterFree {
  void operator()(la_archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<la_archive, WriterFree>;

// libarchive's warnings are negative too, so they also throw and a test does not go on with an
// archive that differs from the one it described.
void check(la_archive* a, int status, const char* what) {
  if (status < ARCHIVE_OK)
    throw std::runtime_error(std::string(what) + ": " +
                             (archive_error_string(a) ? archive_error_string(a) : "?"));
}

// Type, size and link must be set before the header is written, because the header records them.
// Only regular files with content get a data part.
void writeEntries(la_archive* a, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, entry.name.c_str());
    archive_entry_set_perm(e, entry.perm);
    switch (entry.kind) {
      case Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(entry.data.size()));
        break;
      case Kind::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, entry.link.c_str());
        break;
      case Kind::Hardlink:
        // libarchive marks a hard link by its target and not by a file type of its own, so the
        // entry stays a regular file, without size or data.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, entry.link.c_str());
        break;
      case Kind::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case Kind::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    check(a, archive_write_header(a, e), "write header");
    if (entry.kind == Kind::File && !entry.data.empty()) {
      // The return value is a byte count and may fall short without being negative, so check is
      // given a fixed fatal status instead.
      if (archive_write_data(a, entry.data.data(), entry.data.size()) !=
          static_cast<la_ssize_t>(entry.data.size()))
        check(a, ARCHIVE_FATAL, "write data");
    }
    archive_entry_free(e);
  }
}

// Looks for the record signature and then compares the name, whose length is a little-endian
// number at offset 28 and which starts at offset 46. The name check also passes over signature
// bytes that happen to occur in file data.
size_t centralRecord(const std::string& zip, std::string_view name) {
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 1)) {
    size_t nameLength = static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29])
                                                                       << 8;
    if (std::string_view(zip).substr(at + 46, nameLength) == name) return at;
  }
  throw std::runtime_error("no central directory record for " + std::string(name));
}

// Reads a little-endian number from its highest byte down: the bytes 34 12 (hex) give 0x1234. The
// cast prevents sign extension of bytes from 0x80 up.
uint32_t get(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put(std::string& bytes, size_t at, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void put32(std::string& bytes, size_t at, uint32_t value) { put(bytes, at, 4, value); }

// Offset 42 of the central record holds the position of the entry's local header.
size_t localHeader(const std::string& zip, std::string_view name) {
  return get(zip, centralRecord(zip, name) + 42, 4);
}

}  // namespace

Entry file(std::string name, std::string data, mode_t perm) {
  return Entry{.name = std::move(name), .kind = Kind::File, .data = std::move(data), .perm = perm};
}

Entry dir(std::string name) { return Entry{.name = std::move(name), .kind = Kind::Dir, .perm = 0755}; }

Entry special(std::string name, Kind kind, std::string link) {
  return Entry{.name = std::move(name), .kind = kind, .perm = 0777, .link = std::move(link)};
}

void writeZip(const std::string& path, const std::vector<Entry>& entries, ZipMethod method) {
  archive::Utf8Names utf8;
  Writer a(archive_write_new());
  check(a.get(), archive_write_set_format_zip(a.get()), "zip format");
  if (method == ZipMethod::Store)
    check(a.get(), archive_write_set_options(a.get(), "zip:compression=store"), "store");
  check(a.get(), archive_write_open_filename(a.get(), path.c_str()), "open");
  writeEntries(a.get(), entries);
  // Closed explicitly because closing writes the end of the archive and can fail; the deleter
  // would drop that error.
  check(a.get(), archive_write_close(a.get()), "close");
}

void writeTarGz(const std::string& path, const std::vector<Entry>& entries, TarForm form) {
  archive::Utf8Names utf8;
  Writer a(archive_write_new());
  check(a.get(),
        form == TarForm::Pax ? archive_write_set_format_pax_restricted(a.get())
                             : archive_write_set_format_gnutar(a.get()),
        "tar format");
  check(a.get(), archive_write_add_filter_gzip(a.get()), "gzip");
  check(a.get(), archive_write_open_filename(a.get(), path.c_str()), "open");
  writeEntries(a.get(), entries);
  check(a.get(), archive_write_close(a.get()), "close");
}

// Builds one 512-byte header with a valid checksum, so a test can choose a type or size freely. A
// name over 100 bytes is cut off.
std::string tarHeaderBlock(std::string_view name, char typeflag, int64_t size, mode_t mode) {
  std::string block(512, '\0');
  block.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  // Writes width - 1 digits and leaves the last byte as the terminating zero: 0644 in 8 bytes
  // becomes "0000644". The value must fit, since a longer text would make the block grow.
  auto octal = [&](size_t at, size_t width, int64_t value) {
    std::string text = fmt::format("{:0{}o}", value, width - 1);
    block.replace(at, width - 1, text);
  };
  octal(100, 8, mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 0);
  block[156] = typeflag;
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  // The checksum is defined over the header with its own field filled with spaces, so this has to
  // come before the sum and after all other fields.
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  // The bytes are added as unsigned values, so names beyond ASCII give the sum a reader expects.
  for (unsigned char c : block) sum += c;
  block.replace(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
  return block;
}

// Pads to whole blocks of 512: 5 bytes become 512, 512 stay 512, and empty data adds no block.
std::string tarBody(std::string_view data) {
  std::string body(data);
  body.resize((data.size() + 511) / 512 * 512, '\0');
  return body;
}

// Two blocks of zeros mark the end of a tar archive.
std::string tarEnd() { return std::string(1024, '\0'); }

std::string paxRecord(std::string_view key, std::string_view value) {
  // The length counts itself.
  size_t rest = 1 + key.size() + 1 + value.size() + 1;
  // With "path" and "x" rest is 8, and one digit gives 9. With "xy" rest is 9, the sum 10 needs a
  // second digit, and the length becomes 11.
  size_t length = rest + std::to_string(rest).size();
  if (std::to_string(length).size() != std::to_string(rest).size()) ++length;
  return fmt::format("{} {}={}\n", length, key, value);
}

void writeGzip(const std::string& path, std::string_view bytes) {
  Writer a(archive_write_new());
  check(a.get(), archive_write_set_format_raw(a.get()), "raw format");
  check(a.get(), archive_write_add_filter_gzip(a.get()), "gzip");
  // Turns off the padding of the last block, so the file ends with the gzip data.
  check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1), "last block");
  check(a.get(), archive_write_open_filename(a.get(), path.c_str()), "open");
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  check(a.get(), archive_write_header(a.get(), e), "header");
  archive_entry_free(e);
  if (archive_write_data(a.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
    check(a.get(), ARCHIVE_FATAL, "data");
  check(a.get(), archive_write_close(a.get()), "close");
}

// Changes only the size in the central directory; the local header and the data keep the real one,
// so the two headers disagree. patchLocalSize is the counterpart.
void patchCentralSize(std::string& zip, std::string_view name, uint32_t uncompressedSize) {
  put32(zip, centralRecord(zip, name) + 24, uncompressedSize);
}

void patchLocalSize(std::string& zip, std::string_view name, uint32_t uncompressedSize) {
  put32(zip, localHeader(zip, name) + 22, uncompressedSize);
}

void patchCentralName(std::string& zip, std::string_view name, std::string_view newName) {
  // A name of another length would shift the bytes behind it and invalidate the offsets stored in
  // the archive.
  if (newName.size() != name.size()) throw std::runtime_error("names must have the same length");
  zip.replace(centralRecord(zip, name) + 46, name.size(), newName);
}

// The header is found through the central directory, so after patchCentralName the new name has to
// be passed here.
void patchLocalName(std::string& zip, std::string_view name, std::string_view newName) {
  if (newName.size() != name.size()) throw std::runtime_error("names must have the same length");
  zip.replace(localHeader(zip, name) + 30, name.size(), newName);
}

// Adds a second central record that points to the same local header, so one stored file appears
// under two names. The copy spans the fixed 46 bytes plus name, extra field and comment.
void addCentralAlias(std::string& zip, std::string_view name, std::string_view alias) {
  if (alias.size() != name.size()) throw std::runtime_error("names must have the same length");
  size_t record = centralRecord(zip, name);
  size_t length = 46 + get(zip, record + 28, 2) + get(zip, record + 30, 2) + get(zip, record + 32, 2);
  std::string copy = zip.substr(record, length);
  copy.replace(46, alias.size(), alias);
  size_t end = zip.rfind("PK\x05\x06");
  zip.insert(end, copy);
  end += copy.size();
  // The end record must match the longer directory: both entry counts grow by one and the
  // directory size by the copy. The directory's start is unchanged, since the copy is put behind
  // the last record.
  put(zip, end + 8, 2, get(zip, end + 8, 2) + 1);
  put(zip, end + 10, 2, get(zip, end + 10, 2) + 1);
  put32(zip, end + 12, get(zip, end + 12, 4) + static_cast<uint32_t>(copy.size()));
}

// The system byte tells a reader how to interpret the external attributes, so both are set
// together.
void patchCentralAttributes(std::string& zip, std::string_view name, uint8_t system,
                            uint32_t externalAttributes) {
  size_t at = centralRecord(zip, name);
  zip[at + 5] = static_cast<char>(system);
  put32(zip, at + 38, externalAttributes);
}

// Paths are relative to dir, which must exist and be given without a trailing slash. Directories
// end in "/", while a link to a directory is listed like a file and not entered.
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  std::string prefix = dir + "/";
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = item.path().string().substr(prefix.size());
    out.insert(item.is_directory() && !item.is_symlink() ? rel + "/" : rel);
  }
  return out;
}

int permissions(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself and not at its target. The -1 for a missing path cannot equal a
  // real mode, so a comparison simply fails.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace archivetest
