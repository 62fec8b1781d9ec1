// Zip specifics: entry types from the external attributes, and data checked against the
// central directory while it is written.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/archive.h"
#include "base/strings.h"
#include "fixture.h"

namespace archivetest {
namespace {

class ZipTest : public ExtractFixture {
 protected:
  // A zip built by the writer, for patching.
  std::string zipBytes(const std::vector<Entry>& entries, ZipMethod method = ZipMethod::Store) {
    std::string path = input("built.zip");
    writeZip(path, entries, method);
    return testsupport::read_file(path);
  }
  std::string save(const std::string& bytes) {
    std::string path = input("patched.zip");
    testsupport::write_file(path, bytes);
    return path;
  }
};

TEST_F(ZipTest, RefusesSymbolicLinks) {
  std::string path = input("a.zip");
  writeZip(path, {file("ok.txt", "ok"), special("jre/lib/link", Kind::Symlink, "/etc/passwd")});

  auto result = archive::ExtractZip(path, dest_);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "zip symlink entries are not allowed: \"jre/lib/link\"");
  EXPECT_EQ(tree(dest_), std::set<std::string>{"ok.txt"});
  expectNothingOutsideDest();
}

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
      {"unix character device", kUnix, (S_IFCHR | 0644u) << 16, "unsupported zip entry type for \"x\"", {}, -1},
      {"unix socket", kUnix, (S_IFSOCK | 0644u) << 16, "unsupported zip entry type for \"x\"", {}, -1},
      {"unix symbolic link", kUnix, (S_IFLNK | 0777u) << 16, "zip symlink entries are not allowed: \"x\"", {}, -1},
      {"unix regular file", kUnix, (S_IFREG | 0700u) << 16, "", {"x"}, 0700},
      {"ms-dos file", kMsDos, 0x20, "", {"x"}, 0644},
      {"ms-dos read-only file", kMsDos, 0x01, "", {"x"}, 0444},
      {"ms-dos directory", kMsDos, 0x10, "", {"x/"}, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
    std::string bytes = zipBytes({file("x", "data")});
    patchCentralAttributes(bytes, "x", c.system, c.attributes);

    auto result = archive::ExtractZip(save(bytes), dest_);

    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(permissions(output("x")), c.perm);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(tree(dest_), c.tree);
  }
}

TEST_F(ZipTest, ChecksumMismatchDeletesThePartialFile) {
  std::string bytes = zipBytes({file("first.txt", "intact"), file("second.txt", "the stored data of the second")});
  bytes[bytes.find("stored data")] = 'S';

  auto result = archive::ExtractZip(save(bytes), dest_);

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("ZIP bad CRC")) << result.error().message();
  EXPECT_EQ(tree(dest_), std::set<std::string>{"first.txt"});
}

TEST_F(ZipTest, NeverWritesMoreThanTheDeclaredSize) {
  // The data outgrows the declared size long before the reader's own end-of-entry checks.
  std::string bytes = zipBytes({file("big.bin", std::string(300 * 1024, 'b'))});
  patchCentralSize(bytes, "big.bin", 100 * 1024);

  auto result = archive::ExtractZip(save(bytes), dest_);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "archive entry \"big.bin\" has more data than its declared size 102400");
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

TEST_F(ZipTest, RefusesALocalHeaderThatContradictsTheCentralDirectory) {
  std::string bytes = zipBytes({file("a.txt", std::string(100, 'a'))});
  // Let the local header declare the real sizes (no trailing data descriptor), while the
  // central directory declares fewer bytes.
  size_t local = bytes.find("PK\x03\x04");
  bytes[local + 6] = static_cast<char>(bytes[local + 6] & ~0x08);
  for (size_t field : {18u, 22u}) {
    bytes[local + field] = 100;
    bytes[local + field + 1] = bytes[local + field + 2] = bytes[local + field + 3] = 0;
  }
  std::string crc = bytes.substr(bytes.find("PK\x01\x02") + 16, 4);
  bytes.replace(local + 14, 4, crc);
  patchCentralSize(bytes, "a.txt", 80);

  auto result = archive::ExtractZip(save(bytes), dest_);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Inconsistent uncompressed size: 80 in central directory, 100 in local header");
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

TEST_F(ZipTest, DefaultSizeLimitIsTwoGibibytesOfDeclaredData) {
  // Declared sizes only: the data itself is five bytes.
  std::string bytes = zipBytes({file("sub/big", "12345")});

  patchCentralSize(bytes, "sub/big", 2147483649u);
  auto over = archive::ExtractZip(save(bytes), dest_);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "archive uncompressed size exceeds limit 2147483648");
  EXPECT_EQ(tree(dest_), std::set<std::string>{});  // refused before anything was created

  patchCentralSize(bytes, "sub/big", 2147483648u);
  auto at = archive::ExtractZip(save(bytes), dest_);
  ASSERT_FALSE(at.has_value());  // passes the limit, then the data falls short of the declared size
  EXPECT_NE(at.error().message(), "archive uncompressed size exceeds limit 2147483648");
  EXPECT_EQ(tree(dest_), std::set<std::string>{"sub/"});
}

TEST_F(ZipTest, NotAZipFails) {
  std::string path = input("junk.zip");
  testsupport::write_file(path, std::string(4096, 'j'));

  auto result = archive::ExtractZip(path, dest_);

  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

}  // namespace
}  // namespace archivetest
