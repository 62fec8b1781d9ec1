// Behaviour shared by the zip and the gzip tar reader, run against archives of both kinds.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "archive/archive.h"
#include "base/strings.h"
#include "fixture.h"
#include "support/matchers.h"

namespace archivetest {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;

// The parameter doubles as the format name given to the extractor, so each test body runs once as
// "zip" and once as "tar.gz". Differences between the formats go through isZip() and label().
class BothFormatsTest : public ExtractFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  bool isZip() const { return GetParam() == "zip"; }
  // The format's name in "unsafe ... path" messages.
  std::string label() const { return isZip() ? "zip" : "tar"; }

  // Entries are written in the given order, which the tests depend on when they check what was
  // extracted before a failure. A test that needs two archives at once must give them different
  // names.
  std::string build(const std::vector<Entry>& entries, const std::string& name = "archive") {
    std::string path = input(name + (isZip() ? ".zip" : ".tar.gz"));
    if (isZip())
      writeZip(path, entries);
    else
      writeTarGz(path, entries);
    return path;
  }

  base::Result<void> extract(const std::string& path, archive::Options options = {}) {
    return archive::Extract(path, GetParam(), dest_, options);
  }
};

// GoogleTest accepts only letters, digits and underscores in these names, so "tar.gz" with its dot
// has to be mapped.
INSTANTIATE_TEST_SUITE_P(Formats, BothFormatsTest, ::testing::Values("zip", "tar.gz"),
                         [](const auto& info) { return info.param == "zip" ? "Zip" : "TarGz"; });

TEST_P(BothFormatsTest, ExtractsFilesAndDirectories) {
  std::string modules;
  // Gives 40000 * 8 = 320000 bytes that hardly repeat. The product is unsigned and wraps around,
  // which is well defined.
  for (int i = 0; i < 40000; ++i) modules += fmt::format("{:08x}", i * 2654435761u);
  // The path is 120 + 1 + 124 = 245 characters long and its last part alone exceeds the 100 bytes
  // of a tar header's name field, so the tar reader has to handle an extended name.
  std::string longDir(120, 'l'), longName(120, 'n');
  std::vector<Entry> entries = {
      dir("jre/"),
      file("jre/release", "JAVA_VERSION=\"17\"\n"),
      file("jre/lib/modules", modules),
      file("docs/deep/note.txt", "no directory entries above me\n"),
      file("legal/Bär ✓.txt", "ü"),
      file(longDir + "/" + longName + ".txt", "long"),
      file("empty", ""),
  };
  ASSERT_THAT(extract(build(entries)), IsOk());

  EXPECT_EQ(tree(dest_),
            (std::set<std::string>{"docs/", "docs/deep/", "docs/deep/note.txt", "empty", "jre/", "jre/lib/",
                                   "jre/lib/modules", "jre/release", "legal/", "legal/Bär ✓.txt",
                                   longDir + "/", longDir + "/" + longName + ".txt"}));
  // Only files have content to compare; directories are covered by the tree above, including docs/
  // and legal/, which have no entries of their own.
  for (const Entry& e : entries) {
    if (e.kind != Kind::File) continue;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(testsupport::read_file(output(e.name)), e.data);
  }
  // A directory made from an entry and one made only because a file needed it get the same mode.
  EXPECT_EQ(permissions(output("jre/")), 0755);
  EXPECT_EQ(permissions(output("docs/deep/")), 0755);
}

// The backslash counts as a separator, so it cannot hide a "..", and a file named "." is refused
// because it would be the destination itself. The message quotes the name as stored in the
// archive.
TEST_P(BothFormatsTest, RefusesDestinationsOutsideTheDirectory) {
  struct Case {
    Entry entry;
    std::string cause;
  } cases[] = {
      {file("../x", "evil"), "path traversal is not allowed"},
      {file("a/../../x", "evil"), "path traversal is not allowed"},
      {file("a\\..\\..\\x", "evil"), "path traversal is not allowed"},
      {file(".", "evil"), "path traversal is not allowed"},
      {file("/etc/x", "evil"), "absolute path is not allowed"},
      {file("C:x", "evil"), "windows drive path is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);

    auto result = extract(build({file("ok.txt", "ok"), c.entry}));

    ASSERT_THAT(result, HasMessage(fmt::format("unsafe {} path {}: {}", label(), base::Quote(c.entry.name),
                                               c.cause)));
    // The bare reason is kept as the single cause under the full message, so callers can reach it
    // without parsing text.
    ASSERT_EQ(result.error().Causes().size(), 1u);
    EXPECT_EQ(result.error().Causes()[0].Message(), c.cause);
    // The entry before the refused one stays: extraction works in order and does not undo what it
    // has written.
    EXPECT_EQ(tree(dest_), std::set<std::string>{"ok.txt"});
    expectNothingOutsideDest();
  }
}

// A directory entry that names the destination itself, as `tar -C dir -czf x.tar.gz .` writes
// first, has nothing to create; a file in its place would replace the destination.
TEST_P(BothFormatsTest, SkipsADirectoryEntryNamingTheDestination) {
  // The three spellings all reduce to the destination after cleaning. The entries behind them must
  // still be extracted, with their leading "./" dropped.
  for (const char* root : {"./", ".", "././"}) {
    SCOPED_TRACE(root);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);

    ASSERT_THAT(
        extract(build({dir(root), dir("./bin/"), file("./bin/java", "elf", 0755), file("release", "r")})),
        IsOk());

    EXPECT_EQ(tree(dest_), (std::set<std::string>{"bin/", "bin/java", "release"}));
    EXPECT_EQ(testsupport::read_file(output("bin/java")), "elf");
  }
}

// With OnLink the extraction hands link entries over, checked like every entry, and writes
// nothing for them; the updater's extraction (no OnLink) refuses them.
TEST_P(BothFormatsTest, HandsLinkEntriesToOnLinkWithoutWritingThem) {
  std::vector<archive::LinkEntry> seen;
  archive::LinkHandler onLink = [&seen](const archive::LinkEntry& link) -> base::Result<void> {
    seen.push_back(link);
    return {};
  };
  std::vector<Entry> entries = {file("jdk/legal/java.base/LICENSE", "gpl"),
                                special("jdk/legal/java.sql/LICENSE", Kind::Symlink, "../java.base/LICENSE"),
                                special("jdk/man/ja", Kind::Symlink, "ja_JP.UTF-8")};
  // The hard link is added for tar only, which is why the counts below are 2 and 3.
  if (!isZip()) entries.push_back(special("jdk/COPY", Kind::Hardlink, "jdk/legal/java.base/LICENSE"));

  ASSERT_THAT(archive::ExtractWithLinks(build(entries), GetParam(), dest_, onLink), IsOk());

  // Neither jdk/man/ nor jdk/legal/java.sql/ appears: a link entry does not even create its parent
  // directories, so a handler that makes links has to do so itself.
  EXPECT_EQ(tree(dest_), (std::set<std::string>{"jdk/", "jdk/legal/", "jdk/legal/java.base/",
                                                "jdk/legal/java.base/LICENSE"}));
  ASSERT_EQ(seen.size(), isZip() ? 2u : 3u);
  EXPECT_EQ(seen[0].Name, "jdk/legal/java.sql/LICENSE");
  EXPECT_EQ(seen[0].Target, "../java.base/LICENSE");
  EXPECT_EQ(seen[0].kind, archive::LinkEntry::Kind::Symbolic);
  EXPECT_EQ(seen[1].Name, "jdk/man/ja");
  EXPECT_EQ(seen[1].Target, "ja_JP.UTF-8");
  if (!isZip()) {
    EXPECT_EQ(seen[2].Name, "jdk/COPY");
    EXPECT_EQ(seen[2].Target, "jdk/legal/java.base/LICENSE");
    EXPECT_EQ(seen[2].kind, archive::LinkEntry::Kind::Hard);
  }
}

// The path check and the duplicate check come before the handler, which is shown by handed staying
// 0. A link takes part in the duplicate check with the files: "A" collides with the earlier "a".
TEST_P(BothFormatsTest, ChecksLinkEntriesLikeOtherEntries) {
  int handed = 0;
  archive::LinkHandler onLink = [&handed](const archive::LinkEntry&) -> base::Result<void> {
    ++handed;
    return {};
  };
  struct Case {
    std::vector<Entry> entries;
    std::string message;
  } cases[] = {
      {{special("../x", Kind::Symlink, "a")},
       fmt::format("unsafe {} path \"../x\": path traversal is not allowed", label())},
      {{file("a", "1"), special("A", Kind::Symlink, "a")}, "duplicate archive path \"A\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);
    handed = 0;

    EXPECT_THAT(archive::ExtractWithLinks(build(c.entries), GetParam(), dest_, onLink),
                HasMessage(c.message));
    EXPECT_EQ(handed, 0);
  }

  // An error from the handler is returned unchanged and stops the extraction, so the file after
  // the link is not written. The absolute target does reach the handler, so judging targets is
  // left to it.
  onLink = [](const archive::LinkEntry& link) -> base::Result<void> {
    return base::Fail(base::Errorf("refused {}", link.Name));
  };
  std::filesystem::remove_all(dest_);
  std::filesystem::create_directory(dest_);
  EXPECT_THAT(
      archive::ExtractWithLinks(build({special("l", Kind::Symlink, "/etc/passwd"), file("after", "x")}),
                                GetParam(), dest_, onLink),
      HasMessage("refused l"));
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

// Names are compared after cleaning and without regard to case, beyond ASCII as well: "X/./Y"
// becomes the same key as "x/y", and a trailing slash makes no difference between a file and a
// directory. The first entry wins and stays, the second fails under its original spelling.
TEST_P(BothFormatsTest, RefusesDestinationsThatDifferOnlyInCase) {
  struct Case {
    std::vector<Entry> entries;
    std::string duplicate;
    std::set<std::string> written;
  } cases[] = {
      {{file("README", "1"), file("readme", "2")}, "readme", {"README"}},
      {{file("lib/Ä.txt", "1"), file("lib/ä.txt", "2")}, "lib/ä.txt", {"lib/", "lib/Ä.txt"}},
      {{file("a", "file"), dir("a/")}, "a/", {"a"}},
      {{dir("Conf/"), file("conf", "x")}, "conf", {"Conf/"}},
      {{file("x/y", "1"), file("X/./Y", "2")}, "X/./Y", {"x/", "x/y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicate);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);

    auto result = extract(build(c.entries));

    EXPECT_THAT(result, HasMessage("duplicate archive path " + base::Quote(c.duplicate)));
    EXPECT_EQ(tree(dest_), c.written);
  }
}

// The name decides first: files under a bin directory and the java programs become 0755 whatever
// was stored, in upper or lower case. Otherwise the stored bits count, without setuid and sticky,
// so 04755 gives 0755. A stored 0 means no mode and gives 0644.
TEST_P(BothFormatsTest, SetsPermissionBitsFromModeAndName) {
  struct Case {
    std::string name;
    mode_t stored;
    int want;
  } cases[] = {
      {"jre/bin/java", 0644, 0755},
      {"jre/lib/jspawnhelper", 0755, 0755},
      {"jre/lib/libjava.so", 0644, 0644},
      {"jre/lib/private.key", 0600, 0600},
      {"jre/lib/zero", 0, 0644},
      {"bin/zero", 0, 0755},
      {"Bin/Tool", 0644, 0755},
      {"tools/JAVAW.EXE", 0644, 0755},
      {"java", 0644, 0755},
      {"jre/lib/setuid", 04755, 0755},
      {"jre/lib/sticky", 01644, 0644},
      {"jre/lib/shared", 0666, 0644},  // the umask applies
      {"win\\bin\\tool", 0644, 0644},  // placed at win/bin/tool, but the name test knows only "/"
  };
  std::vector<Entry> entries;
  for (const Case& c : cases) entries.push_back(file(c.name, "#!/bin/sh\n", c.stored));
  ASSERT_THAT(extract(build(entries)), IsOk());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string placed = c.name;
    // The case holds the name as stored, but the file lies under the path with forward slashes.
    std::replace(placed.begin(), placed.end(), '\\', '/');
    EXPECT_EQ(permissions(output(placed)), c.want) << fmt::format("{:o}", permissions(output(placed)));
  }
}

// Twenty thousand entries: kept in memory-backed storage where there is some, since creating
// (and flushing) and removing that many on a busy disk takes minutes.
class ManyEntriesDir {
 public:
  ManyEntriesDir() {
    std::string base =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    // mkdtemp replaces the X characters in the string's own buffer, so pattern holds the final
    // path afterwards and must be writable.
    std::string pattern = base + "/qm-archive-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  ~ManyEntriesDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One directory and the files f00002 to f20000 make exactly 20000 entries, the default limit. The
// second archive has the same entries and one more.
TEST_P(BothFormatsTest, AllowsExactlyTheDefaultNumberOfEntries) {
  std::vector<Entry> entries;
  entries.push_back(dir("sub/"));  // directories count as entries too
  for (int i = 2; i <= archive::kDefaultMaxFiles; ++i) entries.push_back(file(fmt::format("f{:05}", i)));
  std::string full = build(entries, "full");
  entries.push_back(file("f20001"));
  std::string over = build(entries, "over");
  ManyEntriesDir scratch;
  std::string first = scratch.path() + "/first", second = scratch.path() + "/second";

  ASSERT_THAT(archive::Extract(full, GetParam(), first), IsOk());
  EXPECT_EQ(tree(first).size(), 20000u);

  auto result = archive::Extract(over, GetParam(), second);
  EXPECT_THAT(result, HasMessage("archive has too many files: 20001"));
  std::set<std::string> written = tree(second);
  // The limit is noticed at entry 20001, not before the start, so everything up to it is already
  // on disk.
  EXPECT_EQ(written.size(), 20000u);
  EXPECT_TRUE(written.contains("f20000"));
  EXPECT_FALSE(written.contains("f20001"));
}

// The directory uses up one of the two places, so "c" is the third entry and fails. The message
// gives the count that broke the limit, not the limit.
TEST_P(BothFormatsTest, EntryLimitComesFromOptions) {
  auto result =
      extract(build({dir("a/"), file("a/b", "b"), file("c", "c")}), archive::Options{.MaxFiles = 2});

  EXPECT_THAT(result, HasMessage("archive has too many files: 3"));
  EXPECT_EQ(tree(dest_), (std::set<std::string>{"a/", "a/b"}));
}

// With a limit of 10, 4 + 6 bytes pass and 4 + 7 fail. In the failing case sub/ is missing from
// the tree, so the size is checked before the parent directory is created.
TEST_P(BothFormatsTest, LimitsTheSumOfDeclaredFileSizes) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool fails;
    std::set<std::string> written;
  } cases[] = {
      {"exactly the limit, directories add nothing",
       {dir("d/"), file("d/four", "1234"), dir("e/"), file("six", "123456")},
       false,
       {"d/", "d/four", "e/", "six"}},
      {"one byte over", {file("four", "1234"), file("sub/seven", "1234567")}, true, {"four"}},
      {"one file over", {dir("d/"), file("eleven", "12345678901")}, true, {"d/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest_);
    std::filesystem::create_directory(dest_);

    auto result = extract(build(c.entries), archive::Options{.MaxTotalBytes = 10});

    if (c.fails) {
      EXPECT_THAT(result, HasMessage("archive uncompressed size exceeds limit 10"));
    } else {
      EXPECT_THAT(result, IsOk());
    }
    EXPECT_EQ(tree(dest_), c.written);
  }
}

// The second run gets past the existing directory d/ and stops at the first existing file. The
// file is changed in between, since identical content would hide an overwrite.
TEST_P(BothFormatsTest, ExtractingTwiceFailsWithoutOverwriting) {
  std::string path = build({dir("d/"), file("d/a.txt", "from the archive"), file("z.txt", "z")});
  ASSERT_THAT(extract(path), IsOk());
  testsupport::write_file(output("d/a.txt"), "changed on disk");

  auto result = extract(path);

  EXPECT_THAT(result, HasMessage("open " + output("d/a.txt") + ": File exists"));
  EXPECT_THAT(result, ErrorIs(std::errc::file_exists));
  EXPECT_EQ(testsupport::read_file(output("d/a.txt")), "changed on disk");
}

// An archive that is valid but empty is a success, not an error.
TEST_P(BothFormatsTest, ArchiveWithoutEntriesExtractsNothing) {
  EXPECT_THAT(extract(build({})), IsOk());
  EXPECT_EQ(tree(dest_), std::set<std::string>{});
}

// The path has no extension, as the format comes from the parameter. The error carries both the
// path and the system's error code.
TEST_P(BothFormatsTest, MissingArchiveFileFails) {
  auto result = extract(input("missing"));

  EXPECT_THAT(result, HasMessage("open " + input("missing") + ": No such file or directory"));
  EXPECT_THAT(result, ErrorIs(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace archivetest
