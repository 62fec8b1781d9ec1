/*
 * Checks the path functions in two groups: those that only rewrite strings, tested with tables of
 * inputs and expected results, and those that read the environment or touch the disk, tested in
 * temporary directories. The working directory, umask and environment variables belong to the
 * whole process, so tests change them through scoped objects that restore them on leaving the
 * scope. Such tests cannot share a process with others running on parallel threads. The small stat
 * and directory helpers turn the state of the disk into plain values for the expectations.
 */
#include "paths/paths.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "paths/files.h"
#include "support/matchers.h"
#include "support/scoped.h"
#include "support/tempdir.h"

namespace paths {
namespace {

using testsupport::ScopedEnv;

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;

// Runs the test body inside dir and returns to the old working directory afterwards.
class ScopedChdir {
 public:
  // The old directory is read before the change, since it could not be recovered later. The checks
  // are non-fatal because the ASSERT macros return from the function, which a constructor cannot
  // do with them.
  explicit ScopedChdir(const std::string& dir) {
    char buf[4096];
    old_ = ::getcwd(buf, sizeof buf);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so one call both installs the new mask and saves the old
  // one.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The working directory as the system reports it (the temp dir may sit behind a symlink).
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf);
}

// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits. If
// stat fails, the expectation is recorded and the zeroed struct makes the result 0.
mode_t permBits(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A missing path gives false instead of a test failure. stat follows symlinks, so a link to a
// directory counts as one.
bool isDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that cannot be opened looks the same as an empty one. Names come in the order
// readdir gives, which is unspecified, so comparing the whole vector is only dependable for at
// most one entry.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

bool hasTempFile(const std::string& dir) {
  for (const auto& name : entries(dir))
    if (name.starts_with(".tmp-")) return true;
  return false;
}

// A ".." removes the element before it; with none left it stays in a relative path and vanishes at
// the root. So in "a/../../b" the first ".." removes "a", the second has nothing to remove, and
// "../b" remains. Names such as ".b", "..c" and "..." are ordinary elements.
TEST(LexicalTest, CleanFoldsLikeGo) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/../../..", "/"},
      {"abc/./../def", "def"},
      // Already clean: returned as they are.
      {"a", "a"},
      {"/a/b", "/a/b"},
      {"a/.b/..c/...", "a/.b/..c/..."},
      {"/a/", "/a"},
      {"a/b/.", "a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

// Join skips empty parts and cleans the rest, so "/r/" with "../x" climbs to "/x". Two empty parts
// give an empty string, not the "." that Clean gives for empty input.
TEST(LexicalTest, JoinDirBase) {
  EXPECT_EQ(Join("/r", "a/b"), "/r/a/b");
  EXPECT_EQ(Join("/r/", "../x"), "/x");
  EXPECT_EQ(Join("", "a"), "a");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("/", "a"), "/a");
  EXPECT_EQ(Join("a/b", "c"), "a/b/c");

  // Dir cleans what stands before the last slash, so "a/" gives "a" and not ".". Base drops
  // trailing slashes first, so "/r/a/" gives "a".
  EXPECT_EQ(Dir("/r/a/b"), "/r/a");
  EXPECT_EQ(Dir("/a"), "/");
  EXPECT_EQ(Dir("a"), ".");
  EXPECT_EQ(Dir("a//b/"), "a/b");
  EXPECT_EQ(Dir("/"), "/");
  EXPECT_EQ(Dir("//a"), "/");
  EXPECT_EQ(Dir("/.."), "/");
  EXPECT_EQ(Dir("a/"), "a");
  EXPECT_EQ(Dir("x/./"), "x");
  EXPECT_EQ(Dir("../a"), "..");

  EXPECT_EQ(Base("/r/a/b"), "b");
  EXPECT_EQ(Base("/r/a/"), "a");
  EXPECT_EQ(Base("/"), "/");
  EXPECT_EQ(Base(""), ".");
}

TEST(LexicalTest, AbsResolvesAgainstWorkingDirectory) {
  TempDir tmp;
  // Declared after the temporary directory, so it is destroyed first and the process has left that
  // directory before its owner goes.
  ScopedChdir in(tmp.path());
  EXPECT_EQ(Abs("x/../y/").value(), cwd() + "/y");
  EXPECT_EQ(Abs("/a/./b/..").value(), "/a");
  EXPECT_EQ(Abs("").value(), cwd());
}

// The rule the publisher names mirror directories by and the updater names launcher version
// directories by.
TEST(LexicalTest, SafeElementReplacesEachRunOfOtherCharactersByOne) {
  // Letters outside ASCII are replaced too: the Cyrillic word and the space after it form one run,
  // giving "_2". Underscores and dots are allowed characters, so "_a__b_" keeps its double
  // underscore and ".." comes back unchanged. The NUL case passes its length, as a plain literal
  // would end at the NUL.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},           {"1.4.2-rc_1", "1.4.2-rc_1"},
      {"a b", "a_b"},     {"a / \\ b", "a_b"},
      {"../x", ".._x"},   {"..", ".."},
      {"версия 2", "_2"}, {std::string("nul\0byte", 8), "nul_byte"},
      {"end!", "end_"},   {"_a__b_", "_a__b_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeElement(c.in), c.want);
  }
}

TEST(AppDataDirTest, ExplicitDataDirIsMadeAbsoluteWithoutAppName) {
  TempDir tmp;
  ScopedChdir in(tmp.path());
  // Set to show that an explicit directory wins over the environment.
  ScopedEnv xdg("XDG_DATA_HOME", "/x");
  EXPECT_EQ(AppDataDir("Quellmarch", "relative/dir").value(), cwd() + "/relative/dir");
  EXPECT_EQ(AppDataDir("Quellmarch", "/abs//d/./e/").value(), "/abs/d/e");
}

TEST(AppDataDirTest, DataHomeFromEnvironment) {
  struct Case {
    const char* name;
    // nullopt stands for an unset variable, which differs from one set to an empty string.
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"xdg set", "/x", "/h", "/x/Quellmarch"},
      {"xdg relative kept relative", "rel/data", "/h", "rel/data/Quellmarch"},
      {"xdg empty counts as unset", "", "/h", "/h/.local/share/Quellmarch"},
      {"xdg unset", std::nullopt, "/h/", "/h/.local/share/Quellmarch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto got = AppDataDir("Quellmarch", "");
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

// With both variables unset, the home directory depends on the account running the test, so only
// the leading slash and the fixed tail can be checked.
TEST(AppDataDirTest, HomeFallsBackToPasswordDatabase) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto got = AppDataDir("App", "");
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(got->ends_with("/.local/share/App")) << *got;
  EXPECT_TRUE(got->starts_with("/")) << *got;
}

TEST(LayoutTest, FieldsUnderRoot) {
  Layout l = NewLayout("/r");
  EXPECT_EQ(l.Root, "/r");
  EXPECT_EQ(l.UpdaterDir, "/r/updater");
  EXPECT_EQ(l.LogsDir, "/r/updater/logs");
  EXPECT_EQ(l.TmpDir, "/r/updater/tmp");
  EXPECT_EQ(l.BackupDir, "/r/updater/backup");
  EXPECT_EQ(l.RuntimesDir, "/r/runtimes");
  EXPECT_EQ(l.LauncherDir, "/r/launcher");
  EXPECT_EQ(l.VersionsDir, "/r/launcher/versions");
  EXPECT_EQ(l.StateFile, "/r/updater/state.json");
  EXPECT_EQ(l.ConfigCacheFile, "/r/updater/tovik-updater.json");
  EXPECT_EQ(l.ConfigSignatureCacheFile, "/r/updater/tovik-updater.json.sig");
  EXPECT_EQ(l.TrustedRootFile, "/r/updater/trusted-root.json");
  EXPECT_EQ(l.LockFile, "/r/updater/updater.lock");
}

TEST(LayoutTest, RelativeRootStaysRelativeAndCleaned) {
  Layout l = NewLayout("rel/./data/");
  // Root is stored exactly as given; only the paths derived from it are cleaned. Comparing Root
  // with a derived path as text can therefore fail although both lie in the same tree.
  EXPECT_EQ(l.Root, "rel/./data/");
  EXPECT_EQ(l.UpdaterDir, "rel/data/updater");
  EXPECT_EQ(l.VersionsDir, "rel/data/launcher/versions");
}

TEST(LayoutTest, EnsureCreatesEveryDirectoryWithUmaskApplied) {
  TempDir tmp;
  ScopedUmask mask(027);
  // Neither "deep" nor "data" exists yet, so Ensure has to create the parents of the root as well.
  Layout l = NewLayout(tmp.join("deep/data"));
  ASSERT_THAT(l.Ensure(), IsOk());
  for (const auto* dir : {&l.Root, &l.UpdaterDir, &l.LogsDir, &l.TmpDir, &l.BackupDir, &l.RuntimesDir,
                          &l.LauncherDir, &l.VersionsDir}) {
    SCOPED_TRACE(*dir);
    EXPECT_TRUE(isDir(*dir));
    // The umask 027 removes group write and all access for others: 0777 would become 0750.
    EXPECT_EQ(permBits(*dir), 0750u);
  }
  EXPECT_FALSE(testsupport::exists(l.StateFile));
  EXPECT_THAT(l.Ensure(), IsOk()) << "existing directories are no error";
}

TEST(LayoutTest, EnsureStopsAtFirstFailure) {
  TempDir tmp;
  Layout l = NewLayout(tmp.join("data"));
  // A plain file takes the place of the updater directory, so making the root succeeds and the
  // next step fails.
  testsupport::write_file(l.UpdaterDir, "not a directory");
  auto r = l.Ensure();
  EXPECT_THAT(r, HasMessage("mkdir " + l.UpdaterDir + ": Not a directory"));
  EXPECT_THAT(r, ErrorIs(std::errc::not_a_directory));
  EXPECT_TRUE(isDir(l.Root));
  EXPECT_FALSE(testsupport::exists(l.RuntimesDir)) << "later directories are not attempted";
}

TEST(SafeJoinTest, AcceptsAndRefuses) {
  // An empty err marks a case that must succeed with want; otherwise err is the whole expected
  // message and want is unused.
  struct Case {
    std::string rel, want, err;
  } cases[] = {
      {"a/b", "/r/a/b", ""},
      {"a\\b", "/r/a/b", ""},
      {"./a", "/r/a", ""},
      {"a//b/./c/", "/r/a/b/c", ""},
      {"a/../b", "/r/b", ""},
      {"..a/b", "/r/..a/b", ""},
      {"ab:c", "/r/ab:c", ""},
      {"a:b", "", "windows drive path is not allowed"},
      {"", "", "empty path"},
      {std::string("a\0b", 3), "", "path contains NUL byte"},
      {"/etc", "", "absolute path is not allowed"},
      {"//srv/share", "", "absolute path is not allowed"},
      {"\\\\x", "", "absolute path is not allowed"},
      {"\\etc", "", "absolute path is not allowed"},
      {"C:x", "", "windows drive path is not allowed"},
      {"c:\\windows", "", "windows drive path is not allowed"},
      {"a/../../b", "", "path traversal is not allowed"},
      {"..", "", "path traversal is not allowed"},
      {"..\\x", "", "path traversal is not allowed"},
      {".", "", "path traversal is not allowed"},
      {"a/..", "", "path traversal is not allowed"},
      {"./", "", "path traversal is not allowed"},
  };
  // Backslashes count as separators, so "..\\x" is judged like "../x". One letter before a colon
  // is taken for a drive, which refuses "a:b" but accepts "ab:c". The cleaned path must name
  // something below the root: "a/../b" becomes "/r/b", while "a/.." would be the root itself and
  // is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rel=" << c.rel);
    auto got = SafeJoin("/r", c.rel);
    if (c.err.empty()) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_THAT(got, HasMessage(c.err));
    }
  }
}

TEST(SafeJoinTest, RootIsCleanedAndMadeAbsolute) {
  EXPECT_EQ(SafeJoin("/r/./x/", "a").value(), "/r/x/a");
  // The root "/" already ends in a slash, and the result must not start with two.
  EXPECT_EQ(SafeJoin("/", "a/b").value(), "/a/b");

  TempDir tmp;
  ScopedChdir in(tmp.path());
  EXPECT_EQ(SafeJoin("root", "a/b").value(), cwd() + "/root/a/b");
}

TEST(WriteFileAtomicTest, CreatesMissingDirectoryWithExactMode) {
  TempDir tmp;
  // This mask would cut 0644 down to 0600, so finding 0644 below shows that the requested mode
  // does not pass through the umask.
  ScopedUmask mask(077);
  std::string dir = tmp.join("missing/deeper");
  std::string target = dir + "/file.json";
  ASSERT_THAT(WriteFileAtomic(target, "content", 0644), IsOk());
  EXPECT_EQ(testsupport::read_file(target), "content");
  EXPECT_EQ(permBits(target), 0644u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"file.json"});

  // The second write covers empty content and a new mode on a file that already exists.
  ASSERT_THAT(WriteFileAtomic(target, "", 0755), IsOk());
  EXPECT_EQ(testsupport::read_file(target), "");
  EXPECT_EQ(permBits(target), 0755u);
}

TEST(WriteFileAtomicTest, ReplacesExistingFile) {
  TempDir tmp;
  std::string target = tmp.join("state.json");
  // The old file has mode 0600, so the later check for 0644 shows that the mode comes from the
  // call and is not inherited from the replaced file.
  testsupport::write_file(target, "old old old old", 0600);
  std::string big(300 * 1024, 'x');
  ASSERT_THAT(WriteFileAtomic(target, big, 0644), IsOk());
  EXPECT_EQ(testsupport::read_file(target), big);
  EXPECT_EQ(permBits(target), 0644u);
  EXPECT_FALSE(hasTempFile(tmp.path()));
}

TEST(WriteFileAtomicTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir tmp;
  std::string target = tmp.join("target");
  // Putting a file below target makes target a non-empty directory, which a rename of a regular
  // file cannot replace.
  testsupport::write_file(target + "/keep", "kept");
  auto r = WriteFileAtomic(target, "new", 0644);
  // The temporary name differs between runs, so only the text on both sides of it is matched.
  EXPECT_THAT(r, HasMessage(AllOf(StartsWith("rename " + tmp.path() + "/.tmp-"),
                                  EndsWith(" " + target + ": Is a directory"))));
  EXPECT_EQ(testsupport::read_file(target + "/keep"), "kept");
  EXPECT_FALSE(hasTempFile(tmp.path()));
}

TEST(WriteFileAtomicTest, UncreatableDirectoryIsReturned) {
  TempDir tmp;
  testsupport::write_file(tmp.join("file"), "x");
  auto r = WriteFileAtomic(tmp.join("file/sub/target"), "data", 0644);
  // The error names the component that blocked the creation, "file", and not the deeper directory
  // that was asked for.
  EXPECT_THAT(r, HasMessage("mkdir " + tmp.join("file") + ": Not a directory"));
}

}  // namespace
}  // namespace paths
