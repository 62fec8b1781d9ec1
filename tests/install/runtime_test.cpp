// Java runtime provisioning: selection, reuse of an installed runtime, target checks, payload
// kinds (gzip tar, zip, tree), root inference and the swap into place.
#include "install/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/client_access.h"
#include "paths/files.h"
#include "runtime_mirror.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace install {
namespace {

using namespace std::chrono_literals;
using runtimetest::ArchiveEntry;
using runtimetest::ArchiveFormat;
using runtimetest::archiveOf;
using runtimetest::jre8Runtime;
using runtimetest::publishTree;
using runtimetest::serveFile;
using runtimetest::TreeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ErrorIs;
using testsupport::exists;
using testsupport::HasMessage;
using testsupport::HttpServer;
using testsupport::IsOk;
using testsupport::read_file;
using testsupport::RecordingReporter;
using testsupport::Shown;
using testsupport::TempDir;
using testsupport::write_file;

// Sets just the three fields the selection tests look at and leaves the rest at their defaults, so
// a match or a miss can rest on the platform pair alone.
models::RuntimeSpec platformEntry(std::string id, std::string os, std::string arch) {
  models::RuntimeSpec r;
  r.ID = std::move(id);
  r.OS = std::move(os);
  r.Arch = std::move(arch);
  return r;
}

// The matching rules, for a fixed platform: linux/386.
TEST(SelectRuntimeTest, TakesTheFirstExactMatchForTheGivenPlatform) {
  // In the first case both "first" and "second" fit linux/386, so wanting "first" pins list order
  // as the tie-breaker. The near misses stand before "exact" for the same reason: a looser
  // comparison would stop at one of them.
  struct Case {
    const char* name;
    std::vector<models::RuntimeSpec> runtimes;
    const char* wantID;  // nullptr: no match
  } cases[] = {
      {"windows first",
       {platformEntry("win", "windows", "386"), platformEntry("first", "linux", "386"),
        platformEntry("second", "linux", "386")},
       "first"},
      {"no case folding or aliases",
       {platformEntry("cap", "Linux", "386"), platformEntry("alias", "linux", "i386"),
        platformEntry("x86", "linux", "x86"), platformEntry("exact", "linux", "386")},
       "exact"},
      {"none matches",
       {platformEntry("cap", "Linux", "386"), platformEntry("alias", "linux", "i386"),
        platformEntry("amd64", "linux", "amd64")},
       nullptr},
      {"empty list", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SelectRuntimeFor(models::List<models::RuntimeSpec>(c.runtimes), "linux", "386");
    // The error names the platform that was asked for, so the same text is expected of an empty
    // list and of one with entries that do not fit.
    if (c.wantID == nullptr) {
      EXPECT_THAT(got, HasMessage("no runtime for linux/386"));
    } else {
      // An assertion, not an expectation: the next line reads the result's value, which a failed
      // selection does not have. It leaves the whole test, so later cases do not run after it
      // fails.
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->ID, c.wantID);
    }
  }
}

// Without a platform, the build's: the one of the machine code this test runs as (a 32-bit
// x86 build takes linux/386 on any host), so that a package installs a runtime its machine runs.
TEST(SelectRuntimeTest, TakesThePlatformOfTheBuild) {
  // Reads the architecture from the running test binary and not from the host, since a 32-bit
  // build may run on a 64-bit kernel.
  const std::string arch = testsupport::program_arch("/proc/self/exe");
  ASSERT_NE(arch, "unknown");
  // The Windows entry carries the build's own architecture, so only its system can rule it out.
  // The Linux entries cover three architectures; a build for a fourth needs an entry here, or the
  // selection below finds nothing.
  const models::List<models::RuntimeSpec> runtimes{
      platformEntry("linux-386", "linux", "386"), platformEntry("linux-amd64", "linux", "amd64"),
      platformEntry("linux-arm64", "linux", "arm64"), platformEntry("windows", "windows", arch)};
  auto got = SelectRuntime(runtimes);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->ID, "linux-" + arch);
  // Index 3 is the Windows entry, so its place in the list above matters.
  EXPECT_THAT(SelectRuntime(models::List<models::RuntimeSpec>{runtimes[3]}),
              HasMessage("no runtime for linux/" + arch));
}

// The path that comes back is the cleaned one: "./jre//bin/java" gives dir + "/jre/bin/java". An
// empty Executable falls back to bin/java, while one that is given but unusable yields nothing,
// even though bin/java is there to fall back on.
TEST(ExistingJavaTest, FindsOnlyAnExecutableInsideTheDirectory) {
  TempDir tmp;
  const std::string dir = tmp.join("rt");
  write_file(dir + "/bin/java", "java", 0600);  // permission bits do not matter
  write_file(dir + "/jre/bin/java", "java");
  // A directory under bin proves that existing at the path is not enough. The mkdir relies on the
  // write above having made bin.
  ASSERT_EQ(::mkdir((dir + "/bin/javadir").c_str(), 0755), 0);
  // This file exists and is executable, so the two cases that point at it, one relative and one
  // absolute, can fail only because of where it lies.
  write_file(tmp.join("outside/java"), "java", 0755);

  struct Case {
    std::string executable;
    std::optional<std::string> want;
  } cases[] = {
      {"", dir + "/bin/java"},
      {"jre/bin/java", dir + "/jre/bin/java"},
      {"./jre//bin/java", dir + "/jre/bin/java"},
      {"bin/missing", std::nullopt},
      {"bin/javadir", std::nullopt},
      {"../outside/java", std::nullopt},
      {tmp.join("outside/java"), std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    models::RuntimeSpec runtime;
    runtime.Executable = c.executable;
    EXPECT_EQ(existingJava(dir, runtime), c.want);
  }
}

// Members are initialised in the order they are declared, so tmp must stay above staging, which is
// built from it. The staging directory itself is not created here; each test makes what it needs.
class RuntimeRootTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string staging = tmp.join("staging");
};

// The root is what remains of the first match in path order once "bin/" and the program name are
// dropped: jdk8u/bin/java sorts before jdk8u/jre/bin/java and gives jdk8u. The inner path is
// written first, so that creation order cannot produce the right answer by chance.
TEST_F(RuntimeRootTest, InfersTheDirectoryAboveTheFirstJavaProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> want;  // relative to staging; nullopt: not found
  } cases[] = {
      {"bin sorts before jre", {"jdk8u/jre/bin/java", "jdk8u/bin/java", "jdk8u/lib/rt.jar"}, "jdk8u"},
      {"java at the top", {"bin/java", "lib/rt.jar"}, ""},
      {"windows names", {"pkg/jre/bin/javaw.exe"}, "pkg/jre"},
      {"lexical order across trees", {"zulu/bin/java", "adopt/bin/java.exe"}, "adopt"},
      {"names compared exactly",
       {"x/BIN/java", "x/bin/javac", "x/bin/Java", "x/bin/java.sh", "x/java"},
       std::nullopt},
      {"a directory named java", {"x/bin/java/readme"}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own sibling directory, staging0, staging1 and so on; in a shared one, the
    // programs of an earlier case would be found by the cases that expect none.
    const std::string dir = staging + std::to_string(n++);
    // Needed for the "empty" case, which writes no file and would otherwise search a directory
    // that does not exist.
    ASSERT_THAT(paths::MkdirAll(dir), IsOk());
    for (const std::string& f : c.files) write_file(dir + "/" + f, "x");
    // A default spec has no RootDir, which is what makes runtimeRoot search instead of taking a
    // given directory.
    auto root = runtimeRoot(dir, models::RuntimeSpec{});
    if (c.want) {
      ASSERT_THAT(root, IsOk());
      // An empty want stands for the staging directory itself and is compared without a trailing
      // slash.
      EXPECT_EQ(*root, c.want->empty() ? dir : dir + "/" + *c.want);
    } else {
      EXPECT_THAT(root, HasMessage("could not infer runtime root"));
    }
  }
}

TEST_F(RuntimeRootTest, DoesNotFollowSymbolicLinks) {
  // A real program behind the link: if the search went through "linked", it would find bin/java
  // there and return a root instead of the error.
  write_file(tmp.join("elsewhere/bin/java"), "java");
  ASSERT_THAT(paths::MkdirAll(staging), IsOk());
  ASSERT_EQ(::symlink(tmp.join("elsewhere").c_str(), (staging + "/linked").c_str()), 0);
  auto root = runtimeRoot(staging, models::RuntimeSpec{});
  EXPECT_THAT(root, HasMessage("could not infer runtime root"));

  // A link named java inside bin is itself an entry that is not a directory.
  ASSERT_THAT(paths::MkdirAll(staging + "/jdk/bin"), IsOk());
  // The target is relative to the link's own directory: from staging/jdk/bin three steps up lead
  // to the temporary directory, and so to the java written above. The earlier link is still in
  // place and must still be ignored.
  ASSERT_EQ(::symlink("../../../elsewhere/bin/java", (staging + "/jdk/bin/java").c_str()), 0);
  root = runtimeRoot(staging, models::RuntimeSpec{});
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(*root, staging + "/jdk");
}

// With RootDir set nothing is inferred. A missing directory fails with the stat error, but "../x",
// which does not exist either, gets the path error, so the form of the path is judged first.
TEST_F(RuntimeRootTest, GivenRootDirMustExistInsideStaging) {
  write_file(staging + "/jre/bin/java", "java");
  struct Case {
    std::string rootDir;
    // Exactly one of the two is set in each case; the loop dereferences error whenever want is
    // empty.
    std::optional<std::string> want, error;
  } cases[] = {
      {"jre", staging + "/jre", std::nullopt},
      {"missing", std::nullopt, "stat " + staging + "/missing: No such file or directory"},
      {"../x", std::nullopt, "path traversal is not allowed"},
      {"/jre", std::nullopt, "absolute path is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rootDir);
    models::RuntimeSpec runtime;
    runtime.RootDir = c.rootDir;
    auto root = runtimeRoot(staging, runtime);
    if (c.want) {
      ASSERT_THAT(root, IsOk());
      EXPECT_EQ(*root, *c.want);
    } else {
      EXPECT_THAT(root, HasMessage(*c.error));
    }
  }
}

// The paths below are only strings when the members are initialised; SetUp then creates the
// layout's directories. As each path is derived from the one before, tmp, layout and the two
// strings must keep this order.
class CommitRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(layout.Ensure(), IsOk()); }

  TempDir tmp;
  paths::Layout layout = paths::NewLayout(tmp.join("data"));
  std::string runtimeDir = layout.RuntimesDir + "/jre8";
  // Has to be the place commitRuntime uses for a target named jre8, or the checks that no backup
  // remains would prove nothing.
  std::string backup = layout.BackupDir + "/runtime-jre8";
};

TEST_F(CommitRuntimeTest, ReplacesThePreviousRuntimeAndDropsTheBackup) {
  write_file(runtimeDir + "/bin/java", "old");
  // A file the new runtime lacks: it would survive if the new files were merged into the old
  // directory instead of replacing it.
  write_file(runtimeDir + "/old-only", "old");
  // A non-empty directory already at the backup path would make a plain rename onto it fail, so
  // leftovers there must not stop the commit.
  write_file(backup + "/stale", "from a killed run");
  const std::string staged = layout.TmpDir + "/runtime-staging/jdk8u";
  write_file(staged + "/bin/java", "new");

  ASSERT_THAT(commitRuntime(runtimeDir, staged, layout), IsOk());
  EXPECT_EQ(read_file(runtimeDir + "/bin/java"), "new");
  EXPECT_FALSE(exists(runtimeDir + "/old-only"));
  // The staged tree is moved, not copied, so nothing of it remains at its old path.
  EXPECT_FALSE(exists(staged));
  EXPECT_FALSE(exists(backup));

  // A nested target gets its parent created.
  const std::string nested = layout.RuntimesDir + "/vendor/jre8";
  // The first commit moved the staged directory away, so this write builds it again for the second
  // one.
  write_file(staged + "/bin/java", "nested");
  ASSERT_THAT(commitRuntime(nested, staged, layout), IsOk());
  EXPECT_EQ(read_file(nested + "/bin/java"), "nested");
}

TEST_F(CommitRuntimeTest, FailedFinalRenameRestoresThePreviousRuntime) {
  write_file(runtimeDir + "/bin/java", "old");
  // Never created, so the rename into place has no source and fails while the previous runtime
  // still exists to be restored.
  const std::string staged = layout.TmpDir + "/runtime-staging/missing";

  auto committed = commitRuntime(runtimeDir, staged, layout);
  // The text names both paths, which pins the failure to the final rename and not to an earlier
  // step; the error code must survive beside the message.
  EXPECT_THAT(committed, HasMessage("rename " + staged + " " + runtimeDir + ": No such file or directory"));
  EXPECT_THAT(committed, ErrorIs(std::errc::no_such_file_or_directory));
  EXPECT_EQ(read_file(runtimeDir + "/bin/java"), "old");
  EXPECT_FALSE(exists(backup));
}

// Runs EnsureRuntime end to end against a local mirror, with a fresh data directory for each test.
// The reporter must be declared before the client, which takes it on construction, and tmp before
// the layout and runtimeDir derived from it.
class EnsureRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(layout.Ensure(), IsOk()); }

  // Builds a new Installer for each call, so tests can vary the texts while log, client and layout
  // stay shared. The background context does not end; the cancellation test builds its own
  // Installer for that reason.
  base::Result<std::string> ensure(const models::RuntimeSpec& runtime, const InstallTexts& texts = {}) {
    return EnsureRuntime(Installer(base::Context::Background(), log.logger, client, layout, texts), runtime);
  }

  // Each call serves its body at the same address, so a spec is good only until the next call: its
  // size and digest describe the body served at that time. Request counts for the address add up
  // over a test.
  models::RuntimeSpec archiveRuntime(const std::string& type, const std::string& body) {
    return jre8Runtime(type, serveFile(server, "/runtimes/jre8-archive", body));
  }

  // Checks the scratch names of both archives and trees whichever was installed, and the backup
  // too, so it fits success and failure alike.
  void expectNoScratch() {
    for (const char* dir : {"runtime-staging", "runtime-download", "runtime-tree-manifest"})
      EXPECT_FALSE(exists(layout.TmpDir + "/" + dir)) << dir;
    EXPECT_FALSE(exists(layout.BackupDir + "/runtime-jre8"));
  }

  TempDir tmp;
  HttpServer server;
  paths::Layout layout = paths::NewLayout(tmp.join("data"));
  std::string runtimeDir = layout.RuntimesDir + "/jre8";
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  downloader::Client client = downloader::NewWithTimeouts(5s, 30s, reporter);
  base::CapturingLogger log;
};

TEST_F(EnsureRuntimeTest, ReusesAnInstalledRuntimeWithoutAnyRequest) {
  write_file(runtimeDir + "/bin/java", "installed");
  // The body is no archive, so a runtime that was fetched after all would fail to install as well
  // as show up in the request count.
  auto runtime = archiveRuntime("tar.gz", "never fetched");
  runtime.Version = "8u999";  // a newer version under the same target_dir

  auto java = ensure(runtime);
  ASSERT_THAT(java, IsOk());
  EXPECT_EQ(*java, runtimeDir + "/bin/java");
  EXPECT_EQ(read_file(*java), "installed");
  EXPECT_THAT(*log.text, HasSubstr("runtime already installed: " + runtimeDir + "/bin/java\n"));
  EXPECT_EQ(server.totalRequests(), 0);
  EXPECT_FALSE(exists(layout.TmpDir + "/runtime-staging"));
}

TEST_F(EnsureRuntimeTest, RefusesTargetDirsOutsideTheRuntimesDirectoryBeforeAnything) {
  // Stands outside the runtimes directory and must be neither reused nor changed; its content is
  // read again at the end.
  write_file(layout.Root + "/x/bin/java", "outside");
  struct Case {
    // The "." case matters because it would make the runtimes directory itself the target, and the
    // swap would then replace every runtime in it.
    std::string targetDir, error;
  } cases[] = {
      {"", "runtime target_dir is required"},
      {"../x", "path traversal is not allowed"},
      {"/opt/jre", "absolute path is not allowed"},
      {".", "path traversal is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targetDir);
    auto runtime = archiveRuntime("tar.gz", "never fetched");
    runtime.TargetDir = c.targetDir;
    auto java = ensure(runtime);
    EXPECT_THAT(java, HasMessage(c.error));
  }
  EXPECT_EQ(server.totalRequests(), 0);
  // An empty log shows that the refusal comes before both the "already installed" and the
  // "installing" message.
  EXPECT_EQ(*log.text, "");
  EXPECT_FALSE(exists(layout.TmpDir + "/runtime-staging"));
  EXPECT_EQ(read_file(layout.Root + "/x/bin/java"), "outside");
  EXPECT_TRUE(std::filesystem::is_empty(layout.RuntimesDir));
}

TEST_F(EnsureRuntimeTest, InstallsEachPayloadKindAndCleansUp) {
  struct Case {
    const char* name;
    // A function and not a finished spec: the archive cases share one address, so publishing them
    // all up front would leave only the last body served and the others would fail their digest.
    std::function<models::RuntimeSpec()> publish;
  } cases[] = {
      {"tar.gz with an inferred root",
       [&] {
         return archiveRuntime("tar.gz",
                               archiveOf(ArchiveFormat::TarGz, {{"jdk8u/bin/java", "java", 0755},
                                                                {"jdk8u/jre/bin/java", "inner", 0755},
                                                                {"jdk8u/lib/rt.jar", "rt"}}));
       }},
      {"zip with java at the top",
       [&] {
         // Stored without execute bits: the installer adds them.
         return archiveRuntime("zip",
                               archiveOf(ArchiveFormat::Zip, {{"bin/java", "java"}, {"lib/rt.jar", "rt"}}));
       }},
      {"zip with a root_dir",
       [&] {
         // The README beside jre shows that only what lies below the root is installed.
         auto runtime = archiveRuntime(
             "zip", archiveOf(ArchiveFormat::Zip,
                              {{"README", "top"}, {"jre/bin/java", "java"}, {"jre/lib/rt.jar", "rt"}}));
         runtime.RootDir = "jre";
         return runtime;
       }},
      {"tree",
       [&] { return publishTree(server, "/runtimes/jre8", {{"bin/java", "java"}, {"lib/rt.jar", "rt"}}); }},
  };
  const mode_t mask = [] {
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process.
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(runtimeDir);
    write_file(runtimeDir + "/leftover", "a runtime dir without java");  // replaced, not reused
    *log.text = "";

    auto java = ensure(c.publish());
    ASSERT_THAT(java, IsOk());
    EXPECT_EQ(*java, runtimeDir + "/bin/java");
    // For the tar case this also checks the chosen root: "inner" here would mean that jdk8u/jre
    // was taken instead of jdk8u.
    EXPECT_EQ(read_file(*java), "java");
    struct stat st{};
    ASSERT_EQ(::stat(java->c_str(), &st), 0);
    // The zip entry has no execute bits and the tree entry is not marked executable, yet both must
    // end up at 0755 less the mask: with a umask of 027, 0755 & ~027 = 0750.
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    EXPECT_EQ(read_file(runtimeDir + "/lib/rt.jar"), "rt");
    EXPECT_FALSE(exists(runtimeDir + "/leftover"));
    EXPECT_THAT(*log.text, HasSubstr("installing runtime Temurin 8u392 for linux/386\n"));
    expectNoScratch();
  }
}

TEST_F(EnsureRuntimeTest, ShowsTheGivenStatusTextsOrTheBuiltInOnes) {
  struct Case {
    // Fields left out of the braces are empty strings, so {"Список"} sets the list text and leaves
    // the download text to the built-in one.
    InstallTexts texts;
    std::string listText, downloadText;
  } cases[] = {
      {{}, "Получение списка файлов Java 8...", "Загрузка Java 8..."},
      {{"", ""}, "Получение списка файлов Java 8...", "Загрузка Java 8..."},
      {{"Список"}, "Список", "Загрузка Java 8..."},
      {{"Список", "Файлы Java"}, "Список", "Файлы Java"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // Without this, the second case would find the java installed by the first, reuse it and show
    // no status.
    std::filesystem::remove_all(runtimeDir);
    // The reporter keeps everything shown during the test, so each case remembers where its own
    // entries begin and drops the earlier ones.
    const size_t before = reporter->shown().size();
    auto runtime = publishTree(server, "/tree" + std::to_string(n++), {{"bin/java", "java"}});
    auto java = ensure(runtime, c.texts);
    ASSERT_THAT(java, IsOk());

    std::vector<Shown> shown = reporter->shown();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(shown.empty());
    // The listing is fetched first and the files last, so the two texts are looked for at the two
    // ends. The line break makes the text match as a whole first line, not as the start of a
    // longer one.
    EXPECT_THAT(shown.front().status, StartsWith(c.listText + "\n"));
    EXPECT_THAT(shown.back().status, StartsWith(c.downloadText + "\n"));
    EXPECT_THAT(shown.back().status, HasSubstr("Файлы: 1/1"));
  }

  // An archive shows the download text as its only file, then the extraction text (the
  // built-in one when none is given).
  std::filesystem::remove_all(runtimeDir);
  const size_t before = reporter->shown().size();
  auto java =
      ensure(archiveRuntime("zip", archiveOf(ArchiveFormat::Zip, {{"bin/java", "java"}})), {"", "Архив"});
  ASSERT_THAT(java, IsOk());
  const std::vector<Shown> shown = reporter->shown();
  ASSERT_GT(shown.size(), before);
  // The index is carried through both loops: the first runs over the download statuses up to the
  // first extraction, the second demands that nothing but extraction follows. If no extraction was
  // shown, i reaches the end and the check between them fails.
  size_t i = before;
  for (; i < shown.size() && shown[i].status != "Распаковка Java..."; ++i)
    EXPECT_THAT(shown[i].status, StartsWith("Архив\nФайлы: 1/1"));
  EXPECT_LT(i, shown.size()) << "the extraction is shown";
  for (; i < shown.size(); ++i) EXPECT_EQ(shown[i].status, "Распаковка Java...");
}

TEST_F(EnsureRuntimeTest, ExtractionShowsTheShareOfTheArchiveReadBeforeEachEntry) {
  for (ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::TarGz}) {
    const char* type = format == ArchiveFormat::Zip ? "zip" : "tar.gz";
    SCOPED_TRACE(type);
    std::filesystem::remove_all(runtimeDir);
    // One small entry and four of 300000 bytes of noise make five entries, hence five reports
    // expected below.
    std::vector<ArchiveEntry> entries = {{"bin/java", "java"}};
    // Entries of data that does not compress, so that the archive is read step by step.
    for (int n = 0; n < 4; ++n)
      entries.push_back({"lib/part" + std::to_string(n), testsupport::noise(300000, n + 1)});
    const std::string body = archiveOf(format, entries);
    const size_t before = reporter->shown().size();

    ASSERT_THAT(ensure(archiveRuntime(type, body), {"", "", "Распаковка"}), IsOk());

    std::vector<Shown> extracting;
    // Keeps the extraction's reports of this round only, leaving out the download's, whose status
    // is another text.
    for (size_t i = before; i < reporter->shown().size(); ++i)
      if (reporter->shown()[i].status == "Распаковка") extracting.push_back(reporter->shown()[i]);
    ASSERT_EQ(extracting.size(), entries.size()) << "one report before each entry";
    // Starts below zero so that a first report of 0 bytes read passes the comparison.
    int64_t last = -1;
    for (const Shown& s : extracting) {
      // Both values are optional and are dereferenced below, so their absence has to end the test
      // here.
      ASSERT_TRUE(s.completed && s.total);
      // The total is the size of the archive as served, not of the unpacked files, so the share
      // measures compressed input.
      EXPECT_EQ(*s.total, static_cast<int64_t>(body.size()));
      EXPECT_GE(*s.completed, last);
      EXPECT_LE(*s.completed, *s.total);
      last = *s.completed;
    }
    // The loop accepts equal values, so a count stuck at one number would pass it; this comparison
    // of last against first rules that out.
    EXPECT_GT(last, *extracting.front().completed) << "the share grows as the archive is read";
  }
}

// Cancels a context the first time a status starting with its prefix is shown with
// progress, as a progress window the player closes does.
class CancellingReporter final : public progress::Reporter {
 public:
  // Takes the context by value. The copy shares its cancellation with the one the test hands to
  // the Installer, so cancelling here ends that run.
  CancellingReporter(base::Context c, std::string prefix) : ctx_(std::move(c)), prefix_(std::move(prefix)) {}
  void Close() override {}
  std::string Failure(const std::string&, const std::string&, const std::vector<progress::Link>&) override {
    return "";
  }
  void Indeterminate(const std::string&) override {}
  // Only progress can cancel: Status and Indeterminate do nothing, even when given the same text.
  void Progress(const std::string& status, int64_t, int64_t) override {
    if (status.starts_with(prefix_)) ctx_.Cancel();
  }
  void Start() override {}
  void Status(const std::string&) override {}

 private:
  base::Context ctx_;
  std::string prefix_;
};

TEST_F(EnsureRuntimeTest, ContextEndedWhileStagingKeepsTheOldRuntime) {
  struct Case {
    const char* name;
    std::string prefix;  // the status whose progress ends the run
    // Built up front for both cases, which works here because the archive and the tree are served
    // at different addresses.
    models::RuntimeSpec runtime;
  } cases[] = {
      {"during the extraction", "Распаковка Java...",
       archiveRuntime("zip",
                      archiveOf(ArchiveFormat::Zip, {{"bin/java", "new"}, {"lib/a", "a"}, {"lib/b", "b"}}))},
      {"during the files of a tree", "Загрузка Java 8...",
       publishTree(server, "/tree-cancel",
                   {{"bin/java", "new", true}, {"lib/a", "a"}, {"lib/b", "b"}, {"lib/c", "c"}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(runtimeDir);
    write_file(runtimeDir + "/release", "old");  // a runtime in use, without bin/java: installed again
    base::Context ctx = base::Context::WithCancel(base::Context::Background());
    // The cancelling reporter needs a client of its own, since the fixture's client is bound to
    // the recording one.
    downloader::Client cancelling =
        downloader::NewWithTimeouts(5s, 30s, std::make_shared<CancellingReporter>(ctx, c.prefix));
    // One transfer at a time makes the order predictable: the cancellation comes with the progress
    // of one file and no others are in flight beside it.
    downloader::ClientTestAccess::options(cancelling).parallelDownloads = 1;

    // No texts are given, so the built-in ones are shown, and the prefixes of the cases must match
    // those. The list text differs from the tree case's prefix, so the listing is still fetched
    // before the run ends.
    auto java = EnsureRuntime(Installer(ctx, log.logger, cancelling, layout), c.runtime);

    ASSERT_FALSE(java.has_value());
    EXPECT_TRUE(base::IsContextCanceled(java.error())) << java.error().Message();
    EXPECT_EQ(read_file(runtimeDir + "/release"), "old") << "the runtime in place is not replaced";
    EXPECT_FALSE(exists(runtimeDir + "/bin/java"));
    // Cleaning up has to work although the context has already ended.
    expectNoScratch();
  }
}

TEST_F(EnsureRuntimeTest, PayloadWithoutJavaLeavesTheOldRuntimeDirectory) {
  write_file(runtimeDir + "/old-marker", "old");
  // A valid tree that downloads without error but holds no java, so only the check of the finished
  // payload can refuse it.
  auto runtime = publishTree(server, "/runtimes/jre8", {{"lib/rt.jar", "rt"}});

  auto java = ensure(runtime);
  EXPECT_THAT(java, HasMessage("java executable not found in runtime payload"));
  EXPECT_EQ(read_file(runtimeDir + "/old-marker"), "old");
  EXPECT_FALSE(exists(runtimeDir + "/lib"));
  // The one request shows that the file was fetched before the refusal; the old directory survives
  // because the swap is not reached.
  EXPECT_EQ(server.requests("/runtimes/jre8/lib/rt.jar"), 1);
  expectNoScratch();
}

TEST_F(EnsureRuntimeTest, ArchiveTypeIsCheckedOnlyAfterTheDownload) {
  // The body is a valid zip in both cases, so the type alone causes the error. "none" is answered
  // as if no type had been given.
  struct Case {
    std::string type, error;
  } cases[] = {
      {"none", "archive type is required"},
      {"rar", R"(unsupported archive type "rar")"},
  };
  // Counts across the cases because they share an address: 1 request after the first, 2 after the
  // second, so each run downloads exactly once.
  int downloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto java = ensure(archiveRuntime(c.type, archiveOf(ArchiveFormat::Zip, {{"bin/java", "java"}})));
    EXPECT_THAT(java, HasMessage(c.error));
    EXPECT_EQ(server.requests("/runtimes/jre8-archive"), ++downloads);
    EXPECT_FALSE(exists(runtimeDir));
    expectNoScratch();
  }
}

TEST_F(EnsureRuntimeTest, FailedDownloadIsReturnedUnchanged) {
  auto runtime = archiveRuntime("zip", "body");
  // Removed only after the spec was built, so the spec still has a well-formed address, size and
  // digest, and the mirror answers 404.
  server.remove("/runtimes/jre8-archive");
  auto java = ensure(runtime);
  // The whole message is compared, so any text EnsureRuntime put before the downloader's error
  // would fail here. "m1" is the default endpoint id of serveFile.
  EXPECT_THAT(java, HasMessage("m1: attempt 1/3: HTTP 404"));
  expectNoScratch();
}

}  // namespace
}  // namespace install
