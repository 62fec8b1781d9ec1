// Gzip tar specifics: entry types by their type flag, the tar forms, and the gzip layer.
#include <fmt/format.h>

#include <filesystem>

#include "archive/archive.h"
#include "base/strings.h"
#include "fixture.h"
#include "support/matchers.h"

namespace archivetest {
namespace {

using ::testing::Ne;
using testsupport::HasMessage;
using testsupport::IsOk;

// Turns tar bytes into a gzip file, runs archive::ExtractTarGz on it and checks both the error
// text and the tree left under dest_. Archives come from writeTarGz when a writer can produce
// them, otherwise from header blocks joined by hand and passed through handMade. The tree shows
// how far extraction got: entries ahead of a refused one stay on disk. Tests that loop over cases
// share one fixture, so they call resetDest before each extraction.
class TarTest : public ExtractFixture {
 protected:
  // The bytes are compressed as given, so a test may leave out tarEnd() or pass an empty string.
  // The file name is fixed: extract the archive before calling this again.
  std::string handMade(const std::string& tarBytes) {
    std::string path = input("hand.tar.gz");
    writeGzip(path, tarBytes);
    return path;
  }
  // Without this, files from the previous case would show up in tree(dest_).
  void resetDest() {
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
  }
};

// The message prints the type flag as a decimal character code: '1' is 49, '2' is 50, '3' is 51
// and '6' is 54. ok.txt comes first in each archive, so it is written before the refusal, and the
// hard link has an existing target that cannot be blamed for the failure.
TEST_F(TarTest, RefusesEntriesOtherThanFilesAndDirectories) {
  struct Case {
    Entry entry;
    int typeflag;
  } cases[] = {
      {special("hard", Kind::Hardlink, "ok.txt"), 49},
      {special("soft", Kind::Symlink, "/etc/passwd"), 50},
      {special("null", Kind::CharDevice), 51},
      {special("pipe", Kind::Fifo), 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    resetDest();
    std::string path = input("a.tar.gz");
    writeTarGz(path, {file("ok.txt", "ok"), c.entry});

    auto result = archive::ExtractTarGz(path, dest_);

    EXPECT_THAT(result, HasMessage(fmt::format("unsupported tar entry type {} for {}", c.typeflag,
                                               base::Quote(c.entry.name))));
    EXPECT_EQ(tree(dest_), std::set<std::string>{"ok.txt"});
    expectNothingOutsideDest();
  }
}

// Each written set holds just the files placed before the refused header. The expected numbers are
// character codes again: 'g' is 103, '7' is 55 and 'V' is 86.
TEST_F(TarTest, RefusesHeadersTheReaderWouldTakeSilently) {
  std::string global = paxRecord("comment", "5b2f1cd0e3");
  // A path record inside a global header changes the name reported for that header: the second
  // case expects "renamed", not "pax_global_header".
  std::string globalWithPath = paxRecord("path", "renamed");
  struct Case {
    std::string name;
    std::string tar;
    std::string error;
    std::set<std::string> written;
  } cases[] = {
      {"global header first",
       tarHeaderBlock("pax_global_header", 'g', global.size()) + tarBody(global) +
           tarHeaderBlock("a.txt", '0', 1) + tarBody("a") + tarEnd(),
       "unsupported tar entry type 103 for \"pax_global_header\"",
       {}},
      {"global header between files",
       tarHeaderBlock("a.txt", '0', 1) + tarBody("a") +
           tarHeaderBlock("pax_global_header", 'g', globalWithPath.size()) + tarBody(globalWithPath) +
           tarHeaderBlock("b.txt", '0', 1) + tarBody("b") + tarEnd(),
       "unsupported tar entry type 103 for \"renamed\"",
       {"a.txt"}},
      {"global header last",
       tarHeaderBlock("a.txt", '0', 1) + tarBody("a") + tarHeaderBlock("g", 'g', global.size()) +
           tarBody(global) + tarEnd(),
       "unsupported tar entry type 103 for \"g\"",
       {"a.txt"}},
      {"contiguous file",
       tarHeaderBlock("a.txt", '0', 1) + tarBody("a") + tarHeaderBlock("c.bin", '7', 1) + tarBody("c") +
           tarEnd(),
       "unsupported tar entry type 55 for \"c.bin\"",
       {"a.txt"}},
      {"volume header",
       tarHeaderBlock("volume", 'V', 0) + tarHeaderBlock("a.txt", '0', 1) + tarBody("a") + tarEnd(),
       "unsupported tar entry type 86 for \"volume\"",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDest();

    auto result = archive::ExtractTarGz(handMade(c.tar), dest_);

    EXPECT_THAT(result, HasMessage(c.error));
    EXPECT_EQ(tree(dest_), c.written);
  }
}

// The reader hands a pax name out as a C string; a NUL byte in the record must not cut it to
// a name that the archive never gave.
TEST_F(TarTest, RefusesPaxPathHoldingNul) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL; as plain literals these would be cut when converted
  // to std::string. The NUL stands in the middle, at the start and at the end, which as C strings
  // would read "jre/x", "" and "jre/x".
  const std::string paths[] = {"jre/x\0/../../evil"s, "\0jre/x"s, "jre/x\0"s};
  for (const std::string& path : paths) {
    SCOPED_TRACE(base::Quote(path));
    resetDest();
    // An 'x' header applies to the entry that follows it, so its path record replaces the name "x"
    // of the last file.
    std::string pax = paxRecord("path", path);
    std::string tar = tarHeaderBlock("ok.txt", '0', 2) + tarBody("ok") +
                      tarHeaderBlock("PaxHeaders/x", 'x', pax.size()) + tarBody(pax) +
                      tarHeaderBlock("x", '0', 4) + tarBody("evil") + tarEnd();

    auto result = archive::ExtractTarGz(handMade(tar), dest_);

    EXPECT_THAT(result, HasMessage("unsafe tar path " + base::Quote(path) + ": path contains NUL byte"));
    EXPECT_EQ(tree(dest_), std::set<std::string>{"ok.txt"});
    expectNothingOutsideDest();
  }
}

// Two empty files use up MaxFiles = 2 and the global header is the third entry. The expected text
// also fixes the order of checks: the count is reported even though the header's type would be
// refused as well.
TEST_F(TarTest, GlobalHeaderCountsAsAnEntry) {
  std::string global = paxRecord("comment", "x");
  std::string tar = tarHeaderBlock("a", '0', 0) + tarHeaderBlock("b", '0', 0) +
                    tarHeaderBlock("pax_global_header", 'g', global.size()) + tarBody(global) + tarEnd();

  auto result = archive::ExtractTarGz(handMade(tar), dest_, archive::Options{.MaxFiles = 2});

  EXPECT_THAT(result, HasMessage("archive has too many files: 3"));
}

TEST_F(TarTest, ReadsTheGnuForm) {
  // The name is 263 bytes with "d/" in front, and its last component of 110 bytes exceeds the
  // 100-byte ustar name field, so the prefix field cannot help and the GNU long name form is
  // needed. Both components stay below the usual 255-byte limit for a file name.
  std::string longName = std::string(150, 'g') + "/" + std::string(110, 'n');
  std::string path = input("gnu.tar.gz");
  writeTarGz(path, {dir("d/"), file("d/" + longName, "long"), file("bin/tool", "t", 0600)}, TarForm::Gnu);

  ASSERT_THAT(archive::ExtractTarGz(path, dest_), IsOk());

  EXPECT_EQ(testsupport::read_file(output("d/" + longName)), "long");
  // A file below bin/ gains the execute bits: 0600 | 0111 is 0711.
  EXPECT_EQ(permissions(output("bin/tool")), 0711);
}

// A NUL type flag marks a regular file in old tar archives. The mode 0640 comes through unchanged
// because the name is not an executable one.
TEST_F(TarTest, OldStyleRegularFileFlag) {
  std::string tar = tarHeaderBlock("old.txt", '\0', 3, 0640) + tarBody("old") + tarEnd();

  ASSERT_THAT(archive::ExtractTarGz(handMade(tar), dest_), IsOk());

  EXPECT_EQ(testsupport::read_file(output("old.txt")), "old");
  EXPECT_EQ(permissions(output("old.txt")), 0640);
}

TEST_F(TarTest, DefaultSizeLimitIsTwoGibibytesOfDeclaredData) {
  // Headers that declare more than the archive holds: the check must come before the data.
  std::string over = tarHeaderBlock("sub/big", '0', (int64_t{1} << 31) + 1) + tarBody("12345");
  auto refused = archive::ExtractTarGz(handMade(over), dest_);
  EXPECT_THAT(refused, HasMessage("archive uncompressed size exceeds limit 2147483648"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});

  std::string at = tarHeaderBlock("sub/big", '0', int64_t{1} << 31) + tarBody("12345");
  auto truncated = archive::ExtractTarGz(handMade(at), dest_);
  // Passes the limit, then the data ends early.
  EXPECT_THAT(truncated, HasMessage(Ne("archive uncompressed size exceeds limit 2147483648")));
  // The parent directory shows that extraction had begun, while the incomplete file itself is
  // gone.
  EXPECT_EQ(tree(dest_), std::set<std::string>{"sub/"});
}

// The tar is well formed, so the missing gzip layer is the only reason to fail.
TEST_F(TarTest, RequiresGzip) {
  std::string plain = input("plain.tar");
  testsupport::write_file(plain, tarHeaderBlock("a.txt", '0', 1) + tarBody("a") + tarEnd());

  auto result = archive::ExtractTarGz(plain, dest_);

  EXPECT_THAT(result, HasMessage("gzip: invalid header"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

// A gzip stream of zero bytes has no end-of-archive blocks either, and still counts as success.
TEST_F(TarTest, GzipOfNothingIsAnEmptyArchive) {
  EXPECT_THAT(archive::ExtractTarGz(handMade(""), dest_), IsOk());
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

TEST_F(TarTest, TruncatedGzipFails) {
  std::string path = input("a.tar.gz");
  std::string data;
  // The unsigned product wraps modulo 2^32 and gives irregular digits that compress poorly. The
  // compressed file is therefore large, and cutting it in half lands inside numbers.txt, well
  // after first.txt is complete.
  for (int i = 0; i < 300000; ++i) data += fmt::format("{} ", i * 2654435761u);
  writeTarGz(path, {file("first.txt", "1"), file("numbers.txt", data)});
  std::string bytes = testsupport::read_file(path);
  testsupport::write_file(path, bytes.substr(0, bytes.size() / 2));

  auto result = archive::ExtractTarGz(path, dest_);

  EXPECT_THAT(result, HasMessage("truncated gzip input"));  // the gzip reader's own report
  EXPECT_EQ(tree(dest_), std::set<std::string>{"first.txt"});
}

}  // namespace
}  // namespace archivetest
