// Zip specifics: entry types from the external attributes, and data checked against the
// central directory while it is written.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/archive.h"
#include "base/strings.h"
#include "fixture.h"
#include "support/matchers.h"

namespace archivetest {
namespace {

using ::testing::Ne;
using ::testing::StartsWith;
using testsupport::HasMessage;
using testsupport::IsOk;

// Writes a zip with the library, loads its bytes, patches single fields in memory, saves the
// result and runs archive::ExtractZip on it. The usual path is zipBytes, then one or more patch
// calls, then save. The tree left in dest_ tells when a refusal happened: a bad entry type is
// found on reaching that entry, whereas the size limit and shared local headers are checked before
// anything is created. The zip64 archive is assembled field by field instead of patched.
class ZipTest : public ExtractFixture {
 protected:
  // A zip built by the writer, for patching.
  std::string zipBytes(const std::vector<Entry>& entries, ZipMethod method = ZipMethod::Store) {
    // Store is the default method so that file contents appear unchanged in the bytes, where a
    // test can find and alter them.
    std::string path = input("built.zip");
    writeZip(path, entries, method);
    return testsupport::read_file(path);
  }
  std::string save(const std::string& bytes) {
    // Each call reuses this path, so extract one archive before saving the next.
    std::string path = input("patched.zip");
    testsupport::write_file(path, bytes);
    return path;
  }
};

// ok.txt is extracted before the link is reached, and it stays after the refusal.
TEST_F(ZipTest, RefusesSymbolicLinks) {
  std::string path = input("a.zip");
  writeZip(path, {file("ok.txt", "ok"), special("jre/lib/link", Kind::Symlink, "/etc/passwd")});

  auto result = archive::ExtractZip(path, dest_);

  EXPECT_THAT(result, HasMessage("zip symlink entries are not allowed: \"jre/lib/link\""));
  EXPECT_EQ(tree(dest_), std::set<std::string>{"ok.txt"});
  expectNothingOutsideDest();
}

// The creator system decides how the attributes are read. Unix and macOS keep an st_mode value in
// the upper 16 bits; MS-DOS and NTFS use low bits, where 0x01 is read-only (0444) and 0x10 a
// directory. For the other system even 0xffffffff is ignored and the file gets 0644. A Unix mode
// without type bits counts as a regular file. The unsigned constants keep the shift by 16 from
// overflowing a signed int.
TEST_F(ZipTest, TakesTheFileTypeFromTheExternalAttributes) {
  constexpr uint8_t kUnix = 3, kMsDos = 0;
  struct Case {
    std::string name;
    uint8_t system;
    uint32_t attributes;
    std::string error;  // empty: extracted
    std::set<std::string> tree;
    int perm;
  } cases[] = {
      {"unix fifo", kUnix, (S_IFIFO | 0644u) << 16, "unsupported zip entry type for \"x\"", {}, -1},
      {"unix character device",
       kUnix,
       (S_IFCHR | 0644u) << 16,
       "unsupported zip entry type for \"x\"",
       {},
       -1},
      {"unix socket", kUnix, (S_IFSOCK | 0644u) << 16, "unsupported zip entry type for \"x\"", {}, -1},
      {"unix symbolic link",
       kUnix,
       (S_IFLNK | 0777u) << 16,
       "zip symlink entries are not allowed: \"x\"",
       {},
       -1},
      {"macOS symbolic link",
       19,
       (S_IFLNK | 0777u) << 16,
       "zip symlink entries are not allowed: \"x\"",
       {},
       -1},
      {"unix regular file", kUnix, (S_IFREG | 0700u) << 16, "", {"x"}, 0700},
      {"unix mode without a type", kUnix, 0640u << 16, "", {"x"}, 0640},
      {"ms-dos file", kMsDos, 0x20, "", {"x"}, 0644},
      {"ms-dos read-only file", kMsDos, 0x01, "", {"x"}, 0444},
      {"ntfs read-only file", 11, 0x01, "", {"x"}, 0444},
      {"other system", 10, 0xffffffff, "", {"x"}, 0644},
      {"ms-dos directory", kMsDos, 0x10, "", {"x/"}, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left "x" as a file or as a directory, which would disturb both
    // the extraction and the tree check.
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
    // The name has no trailing slash, so in the MS-DOS directory case the attribute alone makes
    // "x" a directory.
    std::string bytes = zipBytes({file("x", "data")});
    patchCentralAttributes(bytes, "x", c.system, c.attributes);

    auto result = archive::ExtractZip(save(bytes), dest_);

    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
      EXPECT_EQ(permissions(output("x")), c.perm);
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
    EXPECT_EQ(tree(dest_), c.tree);
  }
}

TEST_F(ZipTest, ChecksumMismatchDeletesThePartialFile) {
  std::string bytes =
      zipBytes({file("first.txt", "intact"), file("second.txt", "the stored data of the second")});
  // One letter changes and the length does not, so just the checksum can reveal it. That is known
  // only once the data has been read, when second.txt already exists on disk and has to be
  // deleted.
  bytes[bytes.find("stored data")] = 'S';

  auto result = archive::ExtractZip(save(bytes), dest_);

  EXPECT_THAT(result, HasMessage(StartsWith("ZIP bad CRC")));
  EXPECT_EQ(tree(dest_), std::set<std::string>{"first.txt"});
}

TEST_F(ZipTest, NeverWritesMoreThanTheDeclaredSize) {
  // Both headers declare 100 KiB, the stored data holds 300 KiB: the data outgrows the declared
  // size long before the reader's own end-of-entry checks.
  std::string bytes = zipBytes({file("big.bin", std::string(300 * 1024, 'b'))});
  // Both headers must agree on 102400, or the reader would stop at the contradiction between them
  // before any data is written.
  patchCentralSize(bytes, "big.bin", 100 * 1024);
  patchLocalSize(bytes, "big.bin", 100 * 1024);

  auto result = archive::ExtractZip(save(bytes), dest_);

  EXPECT_THAT(result, HasMessage("archive entry \"big.bin\" has more data than its declared size 102400"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

TEST_F(ZipTest, RefusesALocalHeaderThatContradictsTheCentralDirectory) {
  std::string bytes = zipBytes({file("a.txt", std::string(100, 'a'))});
  // Only the central directory is changed to 80; the local header still says 100.
  patchCentralSize(bytes, "a.txt", 80);

  auto result = archive::ExtractZip(save(bytes), dest_);

  EXPECT_THAT(result,
              HasMessage("Inconsistent uncompressed size: 80 in central directory, 100 in local header"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

// The first case has a traversal path in the local header, which is ignored; the second has it in
// the central directory, which is refused.
TEST_F(ZipTest, NamesComeFromTheCentralDirectory) {
  struct Case {
    std::string central, local;
    std::string error;
    std::set<std::string> tree;
  } cases[] = {
      {"safe.txt", "../x.txt", "", {"safe.txt"}},
      {"../x.txt", "safe.txt", "unsafe zip path \"../x.txt\": path traversal is not allowed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.central);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
    std::string bytes = zipBytes({file("name.txt", "content")});
    // The local name goes first because both patches look the entry up by its central directory
    // name, and "name.txt" is no longer there after the second one. All the names are eight bytes
    // long, as the patches require.
    patchLocalName(bytes, "name.txt", c.local);
    patchCentralName(bytes, "name.txt", c.central);

    auto result = archive::ExtractZip(save(bytes), dest_);

    if (c.error.empty()) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(testsupport::read_file(output(c.central)), "content");
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
    EXPECT_EQ(tree(dest_), c.tree);
    expectNothingOutsideDest();
  }
}

// The two records have different names, so it is the shared local header that is refused. b.txt is
// not written either, which shows that the check runs ahead of extraction.
TEST_F(ZipTest, RefusesTwoRecordsForOneLocalHeader) {
  std::string bytes = zipBytes({file("a.txt", "a"), file("b.txt", "b")});
  addCentralAlias(bytes, "a.txt", "z.txt");

  auto result = archive::ExtractZip(save(bytes), dest_);

  EXPECT_THAT(result, HasMessage("zip entries \"a.txt\" and \"z.txt\" share one local header"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

TEST_F(ZipTest, DefaultSizeLimitIsTwoGibibytesOfDeclaredData) {
  // Declared sizes only: the data itself is five bytes.
  std::string bytes = zipBytes({file("sub/big", "12345")});

  // 2^31 + 1, one byte over the limit. It still fits the 32-bit size fields, so no zip64 record is
  // needed.
  patchCentralSize(bytes, "sub/big", 2147483649u);
  patchLocalSize(bytes, "sub/big", 2147483649u);
  auto over = archive::ExtractZip(save(bytes), dest_);
  EXPECT_THAT(over, HasMessage("archive uncompressed size exceeds limit 2147483648"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});  // refused before anything was created

  // The same bytes are patched again, now to exactly the limit, which is allowed.
  patchCentralSize(bytes, "sub/big", 2147483648u);
  patchLocalSize(bytes, "sub/big", 2147483648u);
  auto at = archive::ExtractZip(save(bytes), dest_);
  // Passes the limit, then the data falls short of the declared size.
  EXPECT_THAT(at, HasMessage(Ne("archive uncompressed size exceeds limit 2147483648")));
  // The parent directory was created, but the file that fell short is not kept.
  EXPECT_EQ(tree(dest_), std::set<std::string>{"sub/"});
}

// A stored entry whose sizes and local header offset live in zip64 fields only, behind a
// zip64 end of central directory.
std::string zip64Archive(const std::string& name, const std::string& data) {
  // Writes value in width bytes, lowest byte first: le(45, 2) gives 2D 00.
  auto le = [](uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  // CRC-32 computed bit by bit. 0u - (crc & 1) is all ones when the low bit is set and zero
  // otherwise, so the polynomial is applied only for a set bit.
  uint32_t crc = 0xffffffff;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  // The local header holds the real sizes in its 32-bit fields and has no extra field, so the data
  // follows the name directly.
  std::string local = le(0x04034b50, 4) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) +
                      le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
  // The zip64 extra field has id 1 and 24 bytes of content: uncompressed size, compressed size and
  // local header offset, in that fixed order. The offset is 0 because the local header opens the
  // archive.
  std::string extra = le(1, 2) + le(24, 2) + le(data.size(), 8) + le(data.size(), 8) + le(0, 8);
  // The 0xffffffff values in both size fields and the offset send the reader to the extra field.
  // The high byte of 0x0300 names Unix as the creator, so the upper half of the attributes is read
  // as mode 0100755.
  std::string central = le(0x02014b50, 4) + le(0x0300 | 45, 2) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                        le(crc, 4) + le(0xffffffff, 4) + le(0xffffffff, 4) + le(name.size(), 2) +
                        le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le((0100755u) << 16, 4) +
                        le(0xffffffff, 4) + name + extra;
  // 44 is the length of this record after its first 12 bytes, the signature and the length itself.
  // The central directory starts at local.size().
  std::string end64 = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(1, 8) +
                      le(1, 8) + le(central.size(), 8) + le(local.size(), 8);
  // Points to the zip64 end record. For "bin/tool" with ten bytes of data, local is 48 bytes and
  // central 82, so the offset is 130.
  std::string locator = le(0x07064b50, 4) + le(0, 4) + le(local.size() + central.size(), 8) + le(1, 4);
  // The counts, size and offset are all set to their maximum, which refers the reader to the zip64
  // record.
  std::string end = le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) +
                    le(0xffffffff, 4) + le(0xffffffff, 4) + le(0, 2);
  // The offsets above hold only for this order of parts.
  return local + central + end64 + locator + end;
}

TEST_F(ZipTest, ReadsZip64Records) {
  auto result = archive::ExtractZip(save(zip64Archive("bin/tool", "zip64 data")), dest_);

  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(testsupport::read_file(output("bin/tool")), "zip64 data");
  EXPECT_EQ(permissions(output("bin/tool")), 0755);
}

// The junk has no end of central directory signature anywhere, so no entry can be listed.
TEST_F(ZipTest, NotAZipFails) {
  std::string path = input("junk.zip");
  testsupport::write_file(path, std::string(4096, 'j'));

  auto result = archive::ExtractZip(path, dest_);

  EXPECT_THAT(result, HasMessage("zip: not a valid zip file"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

}  // namespace
}  // namespace archivetest
