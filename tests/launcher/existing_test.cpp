// The installation already on disk: candidate version directories, their documents and the
// Java program found for them.
#include "launcher/existing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "models/json.h"
#include "support/matchers.h"
#include "support/scoped.h"
#include "support/tempdir.h"
#include "support/versions.h"

namespace launcher {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;
using testsupport::versionManifest;

class ExistingLauncherTest : public ::testing::Test {
 protected:
  // NewLayout only works out paths here and creates nothing, so a test that needs the directories
  // calls layout.Ensure() itself.
  ExistingLauncherTest() : layout(paths::NewLayout(dir.join("data"))) {}

  std::string addVersion(const std::string& name, const models::Manifest& manifest) {
    return testsupport::addVersion(layout, name, manifest);
  }

  // Must stay declared before layout: members are initialised in declaration order, and layout is
  // built from dir.join().
  TempDir dir;
  paths::Layout layout;
  models::InstalledState state;
};

TEST_F(ExistingLauncherTest, CandidatesComeNewestFirstWithoutRepeatsOrMissingDirectories) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  // Created in the order 1, 10, 9 so that neither creation order nor its reverse gives the
  // expected 10, 9, 1. The zero-padded prefixes keep text order equal to number order; unpadded,
  // "9" would sort after "10".
  std::string v1 = addVersion("000000000001-1.0", versionManifest("1.0", 1));
  std::string v10 = addVersion("000000000010-2.0", versionManifest("2.0", 10));
  std::string v9 = addVersion("000000000009-1.9", versionManifest("1.9", 9));
  // Its prefix, 99, is higher than that of any real version, so a plain file wrongly taken as a
  // candidate would show up ahead of v10.
  testsupport::write_file(layout.VersionsDir + "/000000000099-file", "not a directory");
  // The link leads to a real version directory, yet no expected list contains the link's own path;
  // v1 appears once, under its real name.
  ASSERT_EQ(::symlink(v1.c_str(), (layout.VersionsDir + "/000000000050-link").c_str()), 0);

  struct Case {
    std::string name;
    std::string versionDir;
    std::vector<std::string> want;
  };
  // A recorded directory moves to the front only if it exists: 11-gone leaves the order at 10, 9,
  // 1. The "/./" spelling must be recognised as v9, giving 9, 10, 1 with v9 in its plain form and
  // not listed a second time. The launcher directory and the root close each list as the last
  // resorts.
  for (const Case& c : std::vector<Case>{
           {"deleted recorded directory",
            dir.join("data/launcher/versions/000000000011-gone"),
            {v10, v9, v1, layout.LauncherDir, layout.Root}},
           {"recorded directory first, once",
            layout.VersionsDir + "/./000000000009-1.9",
            {v9, v10, v1, layout.LauncherDir, layout.Root}},
           {"nothing recorded", "", {v10, v9, v1, layout.LauncherDir, layout.Root}},
       }) {
    SCOPED_TRACE(c.name);
    state.VersionDir = c.versionDir;
    EXPECT_EQ(existingLauncherCandidates(layout, state), c.want);
  }

  // Ensure() was not called for this layout, so even the launcher directory and root are absent
  // and the list is empty, not an error.
  EXPECT_EQ(existingLauncherCandidates(paths::NewLayout(dir.join("missing")), models::InstalledState{}),
            std::vector<std::string>{});
}

TEST(LoadExistingManifestTest, ReadsTheDocumentOrALegacyJar) {
  TempDir dir;
  testsupport::write_file(dir.join("installed/manifest.json"), R"({"version": "3.1", "sequence": 31})");
  // With both spellings present, the capitalised one is expected to win. The two writes make
  // separate files only on a case-sensitive file system.
  testsupport::write_file(dir.join("upper/Launcher.jar"), "jar");
  testsupport::write_file(dir.join("upper/launcher.jar"), "jar");
  testsupport::write_file(dir.join("lower/Launcher.jar/.keep"), "");  // a directory, not a jar
  testsupport::write_file(dir.join("lower/launcher.jar"), "jar");

  struct Case {
    std::string dir;
    std::string version;
    std::string jar;
  };
  // "installed" holds a document that names no jar, so launcher.jar comes from normalising the
  // launch spec. The other two have no document: the manifest is made up from the jar found, with
  // "local" as its version.
  for (const Case& c : std::vector<Case>{{"installed", "3.1", "launcher.jar"},
                                         {"upper", "local", "Launcher.jar"},
                                         {"lower", "local", "launcher.jar"}}) {
    SCOPED_TRACE(c.dir);
    auto m = loadExistingManifest(dir.join(c.dir));
    ASSERT_THAT(m, IsOk());
    EXPECT_EQ(m->Version, c.version);
    EXPECT_EQ(models::NormalizedLaunchSpec(*m).Jar, c.jar);
  }
}

TEST(LoadExistingManifestTest, ReportsWhyNoDocumentWasFound) {
  TempDir dir;
  // Writing .keep creates the directory, so the failure below comes from the absent document and
  // not from an absent directory.
  testsupport::write_file(dir.join("empty/.keep"), "");
  // Making manifest.json a directory lets the open succeed and the read fail, which reaches the
  // second message even when the tests run as root; removing permissions would not.
  testsupport::write_file(dir.join("unreadable/manifest.json/.keep"), "");
  testsupport::write_file(dir.join("corrupt/manifest.json"), "{\"version\": ");
  testsupport::write_file(dir.join("corrupt/Launcher.jar"), "jar");

  auto missing = loadExistingManifest(dir.join("empty"));
  EXPECT_THAT(missing, HasMessage("existing manifest not found: open " + dir.join("empty/manifest.json") +
                                  ": No such file or directory"));
  // The added message text must not hide the underlying error code, so that callers can still tell
  // "not found" from other failures.
  EXPECT_THAT(missing, ErrorIs(std::errc::no_such_file_or_directory));

  auto unreadable = loadExistingManifest(dir.join("unreadable"));
  EXPECT_THAT(unreadable, HasMessage("existing manifest not readable: read " +
                                     dir.join("unreadable/manifest.json") + ": Is a directory"));

  // A broken document is not replaced by the jar beside it.
  auto corrupt = loadExistingManifest(dir.join("corrupt"));
  EXPECT_THAT(corrupt, HasMessage(Not(HasSubstr("existing manifest"))));
}

class FindInstalledJavaTest : public ::testing::Test {
 protected:
  // PATH points at a directory that is never created, so a Java installed on the machine running
  // the tests cannot satisfy a search that ought to fail or find another file.
  FindInstalledJavaTest()
      : layout(paths::NewLayout(dir.join("data"))), emptyPath("PATH", dir.join("no-bin")) {}

  // Returns the full path so that it can be compared with the search result. Mode 0755 makes the
  // file executable, as a program on PATH has to be.
  std::string put(const std::string& rel) {
    testsupport::write_file(dir.join(rel), "#!/bin/sh\n", 0755);
    return dir.join(rel);
  }

  TempDir dir;
  paths::Layout layout;
  models::InstalledState state;
  testsupport::ScopedEnv emptyPath;
};

TEST_F(FindInstalledJavaTest, RecordedJavaIsUsedWhileItExists) {
  state.JavaPath = put("recorded/bin/java");
  // A second usable Java, which would be returned if the runtimes directory were searched before
  // the recorded path was checked.
  put("data/runtimes/jre/bin/java");
  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_THAT(java, IsOk());
  EXPECT_EQ(*java, state.JavaPath);
}

// The entries under the runtimes directory sort as a, b-link, jre, lib. The first holds only a
// directory named java, and the link is not followed although its target contains a java file, so
// jre/bin/java wins over lib/java, which was created earlier.
TEST_F(FindInstalledJavaTest, WalkTakesTheFirstFileNamedJavaInLexicalOrder) {
  // A recorded path that no longer exists must not end the search; it falls through to the walk.
  state.JavaPath = dir.join("gone/bin/java");
  std::string runtimes = layout.RuntimesDir;
  put("data/runtimes/lib/java");
  std::string want = put("data/runtimes/jre/bin/java");
  put("data/runtimes/jre/bin/java.exe");
  put("data/runtimes/a/java/.keep");  // a directory named java
  put("elsewhere/java");
  ASSERT_EQ(::symlink(dir.join("elsewhere").c_str(), (runtimes + "/b-link").c_str()), 0);

  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_THAT(java, IsOk());
  EXPECT_EQ(*java, want);
}

TEST_F(FindInstalledJavaTest, RootsAreSearchedInOrder) {
  struct Case {
    std::string name;
    std::string runtimeDir;
    JavaSearchDirs dirs;
    std::vector<std::string> javas;  // created before the search
    std::string want;
  };
  // Each case drops the winner of the one before, so the next root in order has to supply the
  // result. The second case still records state-rt without creating it, which shows that a missing
  // runtime directory is passed over.
  std::vector<Case> cases = {
      {"recorded runtime first",
       "state-rt",
       {"exe", "cwd"},
       {"state-rt/bin/java", "data/runtimes/a/bin/java", "exe/java", "cwd/java"},
       "state-rt/bin/java"},
      {"runtimes directory",
       "state-rt",
       {"exe", "cwd"},
       {"data/runtimes/a/bin/java", "exe/java", "cwd/java"},
       "data/runtimes/a/bin/java"},
      {"executable directory", "", {"exe", "cwd"}, {"exe/jre/bin/java", "cwd/java"}, "exe/jre/bin/java"},
      {"working directory", "", {"exe", "cwd"}, {"cwd/java"}, "cwd/java"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // An empty name stays empty, since joining it to the root would turn "nothing recorded" into a
    // real directory to search.
    auto at = [&](const std::string& rel) { return rel.empty() ? rel : root.join(rel); };
    for (const std::string& rel : c.javas) testsupport::write_file(root.join(rel), "", 0755);
    models::InstalledState st;
    st.RuntimeDir = at(c.runtimeDir);
    auto java = findInstalledJava(paths::NewLayout(root.join("data")), st,
                                  JavaSearchDirs{at(c.dirs.ExecutableDir), at(c.dirs.WorkingDir)});
    ASSERT_THAT(java, IsOk());
    EXPECT_EQ(*java, root.join(c.want));
  }
}

TEST_F(FindInstalledJavaTest, FallsBackToTheSearchPathThenFails) {
  state.JavaPath = dir.join("gone/bin/java");
  // javaw.exe is not an accepted name, so this runtime does not count and the first search fails.
  put("data/runtimes/jre/bin/javaw.exe");

  auto none = findInstalledJava(layout, state, JavaSearchDirs{});
  EXPECT_THAT(none, HasMessage("installed java not found"));

  std::string onPath = put("system/bin/java");
  // The first PATH entry does not exist, so the lookup has to go on to the second. This value
  // replaces the one set by the fixture until the end of the test.
  testsupport::ScopedEnv path("PATH", dir.join("no-bin") + ":" + dir.join("system/bin"));
  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_THAT(java, IsOk());
  EXPECT_EQ(*java, onPath);
}

TEST(JavaNamesTest, OnlyJavaIsAcceptedAndRanksOrderTheNames) {
  struct Case {
    std::string name;
    bool accepted;
    int rank;
  };
  // Rank and acceptance are separate: javaw.exe and java.exe have ranks of their own, 1 and 2, but
  // are still refused. Matching is case-sensitive, so "Java" gets the same rank, 3, as the
  // unrelated "javac".
  for (const Case& c : std::vector<Case>{{"java", true, 0},
                                         {"javaw.exe", false, 1},
                                         {"java.exe", false, 2},
                                         {"Java", false, 3},
                                         {"javac", false, 3}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isJavaBinaryName(c.name), c.accepted);
    EXPECT_EQ(javaBinaryRank(c.name), c.rank);
  }
  EXPECT_EQ(systemJavaNames(), std::vector<std::string>{"java"});
}

}  // namespace
}  // namespace launcher
