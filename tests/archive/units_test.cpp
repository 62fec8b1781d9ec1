// The pieces of the extractor on their own: type dispatch, defaults, admission rules, the
// executable-name test, and tar numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/entries.h"
#include "archive/tar_headers.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace archive {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

// Drives the extractor's building blocks directly, each with a table of inputs and expected
// results, without a readable archive on disk. Extract gets a missing file, which separates errors
// about the type from errors about opening. The two admission tables use an empty error string to
// mean that the entry is accepted. Several rows break two rules at once or sit right beside a
// rule's edge, so they fix the order of the checks and their exact limits.
TEST(ExtractTest, DispatchesOnTheExactTypeName) {
  testsupport::TempDir tmp;
  struct Case {
    std::string type;
    std::string error;
  } cases[] = {
      {"", "archive type is required"},
      {"none", "archive type is required"},
      {"ZIP", "unsupported archive type \"ZIP\""},
      {"tgz", "unsupported archive type \"tgz\""},
      {"tar", "unsupported archive type \"tar\""},
      {"zip ", "unsupported archive type \"zip \""},
      // Known types reach their reader, which fails on the missing file.
      {"zip", "open " + tmp.join("missing") + ": No such file or directory"},
      {"tar.gz", "open " + tmp.join("missing") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The file is missing in every case, so an error about the type proves that the type is
    // checked before anything is opened. The match is exact: upper case, a trailing space or a
    // common alias such as "tgz" is refused.
    auto result = Extract(tmp.join("missing"), c.type, tmp.path());
    EXPECT_THAT(result, HasMessage(c.error));
  }
}

// Positive limits are kept, even when as small as 7 files and 9 bytes. The default byte limit is
// 2^31, one more than a 32-bit int can hold, hence the int64_t column.
TEST(OptionsTest, ZeroAndNegativeLimitsTakeTheDefaults) {
  struct Case {
    Options in;
    int files;
    int64_t bytes;
  } cases[] = {
      {{}, 20000, 2147483648},
      {{.MaxFiles = -1, .MaxTotalBytes = -5}, 20000, 2147483648},
      {{.MaxFiles = 7, .MaxTotalBytes = 9}, 7, 9},
  };
  for (const Case& c : cases) {
    Options out = c.in.withDefaults();
    EXPECT_EQ(out.MaxFiles, c.files);
    EXPECT_EQ(out.MaxTotalBytes, c.bytes);
  }
}

// Modes are in st_mode form, type bits joined with permission bits. The second row has both an
// empty name and a symbolic link type, and the name is reported first.
TEST(AdmissionTest, ZipEntries) {
  struct Case {
    ZipEntry entry;
    std::string error;
  } cases[] = {
      {{.name = "", .mode = S_IFREG | 0644}, "zip entry has empty name"},
      {{.name = "", .mode = S_IFLNK | 0777}, "zip entry has empty name"},
      {{.name = "l", .mode = S_IFLNK | 0777}, "zip symlink entries are not allowed: \"l\""},
      {{.name = "p", .mode = S_IFIFO | 0644}, "unsupported zip entry type for \"p\""},
      {{.name = "b", .mode = S_IFBLK | 0644}, "unsupported zip entry type for \"b\""},
      {{.name = "f", .mode = S_IFREG | 0644}, ""},
      {{.name = "d/", .mode = S_IFDIR | 0755}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    auto result = rejectUnsafeZipEntry(c.entry);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
  }
}

// Flags 0 and '0' both mean a regular file and '5' a directory; these are the accepted rows. As
// with zip entries, an empty name is reported before a bad type, which the 'g' row without a name
// shows.
TEST(AdmissionTest, TarHeaders) {
  struct Case {
    TarHeader header;
    std::string error;
  } cases[] = {
      {{.name = "", .typeflag = '0'}, "tar entry has empty name"},
      {{.name = "", .typeflag = 'g'}, "tar entry has empty name"},
      {{.name = "f", .typeflag = 0}, ""},
      {{.name = "f", .typeflag = '0'}, ""},
      {{.name = "d", .typeflag = '5'}, ""},
      {{.name = "h", .typeflag = '1'}, "unsupported tar entry type 49 for \"h\""},
      {{.name = "g", .typeflag = 'g'}, "unsupported tar entry type 103 for \"g\""},
      {{.name = "s", .typeflag = 'S'}, "unsupported tar entry type 83 for \"s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.name);
    auto result = rejectUnsafeTarEntry(c.header);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
  }
}

// A name counts as executable when a directory component equals "bin" in any letter case, at any
// depth, or when the last component is a Java launcher. Whole components are compared, so "sbin",
// "cabin" and "binary" do not match, and neither does "bin" as the last component. A backslash is
// not a separator: "jre\bin\java.exe" is one long component.
TEST(ExecutableNameTest, BinDirectoriesAndJavaLaunchers) {
  struct Case {
    std::string name;
    bool executable;
  } cases[] = {
      {"bin/java", true},
      {"jre/bin/keytool", true},
      {"a/b/BIN/c/d", true},
      {"Bin/Tool", true},
      {"java", true},
      {"x/JAVAW.EXE", true},
      {"x/java.exe", true},
      {"bin", false},
      {"jre/bin", false},
      {"jre/binary/x", false},
      {"jre/sbin/x", false},
      {"cabin/x", false},
      {"lib/java.so", false},
      {"lib/javac", false},
      {"jre\\bin\\java.exe", false},
      {"jre\\bin\\tool", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isExecutableName(c.name), c.executable);
  }
}

// Lengths are passed explicitly because the fields contain NUL bytes. In octal, 20000000001 is 2 *
// 8^10 + 1, or 2^31 + 1. A first byte of 0x80 marks a big-endian binary number: the 2 followed by
// four zero bytes gives 2 * 2^32. The result is nullopt for a negative number, one beyond int64_t,
// the digit 8, or digits after a space; a field of NULs alone is 0.
TEST(TarNumberTest, OctalAndBase256Fields) {
  struct Case {
    std::string field;
    std::optional<int64_t> value;
  } cases[] = {
      {std::string("00000000644\0", 12), 0644},
      {std::string("  1777\0     ", 12), 01777},
      {std::string("\0\0\0\0", 4), 0},
      {std::string("20000000001\0", 12), (int64_t{1} << 31) + 1},
      {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), int64_t{2} << 32},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), std::nullopt},
      {std::string("\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), std::nullopt},
      {std::string("0000008\0", 8), std::nullopt},
      {std::string("12 4\0", 5), std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString makes the NUL and high bytes readable in the failure message.
    SCOPED_TRACE(testing::PrintToString(c.field));
    EXPECT_EQ(parseTarNumber(c.field), c.value);
  }
}

}  // namespace
}  // namespace archive
