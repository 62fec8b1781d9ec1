#include "app/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/launch_watch.h"
#include "base/strings.h"
#include "downloader/errors.h"
#include "launcher/fake_java.h"
#include "models/json.h"
#include "support/tempdir.h"

namespace progress {

// Found by argument lookup from the matchers.
static bool operator==(const Link& a, const Link& b) {
  return a.Label == b.Label && a.URL == b.URL && a.Color == b.Color && a.Action == b.Action;
}

static void PrintTo(const Link& l, std::ostream* os) {
  *os << "{" << l.Label << ", " << l.URL << ", " << l.Color << ", " << l.Action << "}";
}

}  // namespace progress

namespace app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

// Answers the failure dialog with a scripted word and keeps what it was shown.
class RecordingReporter : public progress::Reporter {
 public:
  explicit RecordingReporter(std::string answer) : answer_(std::move(answer)) {}

  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<progress::Link>& links) override {
    ++failures;
    this->message = message;
    this->details = details;
    this->links = links;
    return answer_;
  }
  void Close() override {}
  void Indeterminate(const std::string&) override {}
  void Progress(const std::string&, int64_t, int64_t) override {}
  void Start() override {}
  void Status(const std::string&) override {}

  int failures = 0;
  std::string message;
  std::string details;
  std::vector<progress::Link> links;

 private:
  std::string answer_;
};

// Sets PATH for the lifetime of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

UIConfig testUI() {
  UIConfig ui;
  ui.FailureMessage = "Не удалось обновить";
  ui.LaunchExistingText = "Играть в старую версию";
  ui.LaunchExistingColor = "#2e7d32";
  ui.Links = std::vector<UILink>{{"Поддержка", "https://support.example.test/", "#1565c0"},
                                 {"Сайт", "https://example.test/", "#000000"}};
  return ui;
}

const progress::Link kLaunchButton{"Играть в старую версию", "", "#2e7d32", "launch_existing"};
const progress::Link kSupportLink{"Поддержка", "https://support.example.test/", "#1565c0", ""};
const progress::Link kSiteLink{"Сайт", "https://example.test/", "#000000", ""};

models::Manifest versionManifest(const std::string& version, int64_t sequence) {
  models::Manifest m;
  m.Schema = 1;
  m.Channel = "stable";
  m.Version = version;
  m.Sequence = sequence;
  m.Launcher.Name = "launcher.jar";
  m.Launcher.Path = "launcher.jar";
  m.Launch.Type = "jar";
  m.Launch.Jar = "launcher.jar";
  return m;
}

// A data directory with a fake Java outside it (recorded in the state) and helpers to put
// installations of any layout into it.
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : layout(paths::NewLayout(dir.join("data"))) {}

  // A version directory in VersionsDir with its document and jar; returns its path.
  std::string addVersion(const std::string& name, const models::Manifest& manifest, bool withJar = true) {
    std::string path = paths::Join(layout.VersionsDir, name);
    testsupport::write_file(path + "/manifest.json", models::Encode(manifest));
    if (withJar) testsupport::write_file(path + "/launcher.jar", "jar of " + name);
    return path;
  }

  testsupport::FakeJava installJava(const std::string& behaviour) {
    auto java = testsupport::writeFakeJava(dir.join("jdk"), dir.join("record"), behaviour);
    state.JavaPath = java.path;
    return java;
  }

  TempDir dir;
  paths::Layout layout;
  models::InstalledState state;
  base::CapturingLogger log;
};

models::Endpoint endpoint(const std::string& id, const std::string& name) {
  models::Endpoint e;
  e.ID = id;
  e.Name = name;
  return e;
}

// An update failure as the run sees it, with an errno to show it stays attached.
base::Error updateFailure() {
  return base::wrap("prepare Java runtime", base::from_errno(ENOSPC, "write", "/data/runtimes/x"));
}

TEST_F(RecoveryTest, NothingInstalledShowsOnlyTheConfiguredLinksAndReturnsTheUpdateError) {
  RecordingReporter reporter("");
  base::Error failed = downloader::allEndpointsFailed(endpoint("m2", "Mirror  two"), std::nullopt,
                                                      base::error("m2: HTTP 503"));

  auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), failed);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "m2: HTTP 503");
  EXPECT_NE(base::find<downloader::AllEndpointsFailedError>(r.error()), nullptr);
  EXPECT_THAT(*log.text,
              HasSubstr("local launcher fallback unavailable: no installed launcher is available\n"));
  EXPECT_EQ(reporter.failures, 1);
  EXPECT_EQ(reporter.message, "Не удалось обновить");
  EXPECT_EQ(reporter.details, "Ошибка: Mirror two");
  EXPECT_EQ(reporter.links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));
}

TEST_F(RecoveryTest, ChosenButtonStartsTheNewestLaunchableVersion) {
  ASSERT_TRUE(layout.Ensure().has_value());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  std::string chosen = addVersion("000000000002-1.1", versionManifest("1.1", 2));
  addVersion("000000000003-1.2", versionManifest("1.2", 3), /*withJar=*/false);
  Options options;
  options.LauncherArgs = {"--offline"};
  RecordingReporter reporter("launch_existing");

  auto r = handleUpdateFailure(options, log.logger, reporter, layout, state, testUI(), updateFailure());

  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(reporter.links, (std::vector<progress::Link>{kLaunchButton, kSupportLink, kSiteLink}));
  EXPECT_EQ(reporter.details, "");
  EXPECT_THAT(*log.text, Not(HasSubstr("fallback unavailable")));
  ASSERT_TRUE(java.started());
  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", chosen + "/launcher.jar", "--offline"}));
}

TEST_F(RecoveryTest, OtherAnswersReturnTheUpdateErrorWithoutStarting) {
  ASSERT_TRUE(layout.Ensure().has_value());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  for (std::string answer : {"", "https://support.example.test/", "launch_existing "}) {
    SCOPED_TRACE(answer);
    RecordingReporter reporter(answer);
    auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), updateFailure());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "prepare Java runtime: write /data/runtimes/x: No space left on device");
    EXPECT_EQ(reporter.links.size(), 3u);
    EXPECT_FALSE(java.started());
  }
}

TEST_F(RecoveryTest, ExistingLauncherThatExitsEarlyJoinsBothFailures) {
  ASSERT_TRUE(layout.Ensure().has_value());
  installJava("exit 2");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  RecordingReporter reporter("launch_existing");

  auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), updateFailure());

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "update failed: prepare Java runtime: write /data/runtimes/x: No space left on device; "
            "launch existing: launcher exited before startup confirmation: exit status 2");
  EXPECT_TRUE(base::is(r.error(), std::errc::no_space_on_device));
}

TEST_F(RecoveryTest, NoLaunchNeitherSearchesNorOffersNorStarts) {
  RecordingReporter nothingInstalled("");
  Options options;
  options.NoLaunch = true;
  auto r =
      handleUpdateFailure(options, log.logger, nothingInstalled, layout, state, testUI(), updateFailure());
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(*log.text, Not(HasSubstr("fallback unavailable")));
  EXPECT_EQ(nothingInstalled.links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));

  ASSERT_TRUE(layout.Ensure().has_value());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  RecordingReporter installed("");
  r = handleUpdateFailure(options, log.logger, installed, layout, state, testUI(), updateFailure());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(installed.links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));

  EXPECT_TRUE(launchExisting(options, log.logger, layout, state).has_value());
  EXPECT_FALSE(java.started());
}

TEST_F(RecoveryTest, LegacyLauncherJarStartsInItsDirectoryAndGetsAManifest) {
  ASSERT_TRUE(layout.Ensure().has_value());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  testsupport::write_file(layout.LauncherDir + "/Launcher.jar", "legacy jar");

  auto r = launchExisting(Options{}, log.logger, layout, state);

  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(java.started());
  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", layout.LauncherDir + "/Launcher.jar"}));
  EXPECT_EQ(java.record("cwd"), std::filesystem::canonical(layout.LauncherDir).string() + "\n");

  auto written =
      models::Decode<models::Manifest>(testsupport::read_file(layout.LauncherDir + "/manifest.json"));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  models::Manifest legacy;
  legacy.Schema = 1;
  legacy.Channel = "stable";
  legacy.Version = "local";
  legacy.LauncherArchiveType = "none";
  legacy.Launcher.Name = "Launcher.jar";
  legacy.Launcher.Path = "Launcher.jar";
  legacy.Launch.Type = "jar";
  legacy.Launch.Jar = "Launcher.jar";
  legacy.Launch.WorkingDir = layout.LauncherDir;
  EXPECT_EQ(models::Encode(*written), models::Encode(legacy));
}

TEST_F(RecoveryTest, CorruptManifestIsSkippedAndTheLastFailureIsNamed) {
  ASSERT_TRUE(layout.Ensure().has_value());
  installJava("exit 0");
  std::string corrupt = paths::Join(layout.VersionsDir, "000000000002-1.1");
  testsupport::write_file(corrupt + "/manifest.json", "{\"version\": ");
  testsupport::write_file(corrupt + "/launcher.jar", "jar");
  std::string older = addVersion("000000000001-1.0", versionManifest("1.0", 1));

  auto found = loadExistingLauncher(layout, state);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->VersionDir, older);
  EXPECT_EQ(found->JavaPath, state.JavaPath);
  EXPECT_EQ(found->Manifest.Version, "1.0");

  // Every candidate fails; the data directory itself is tried last.
  ASSERT_EQ(::unlink((older + "/launcher.jar").c_str()), 0);
  testsupport::write_file(layout.Root + "/manifest.json", models::Encode(versionManifest("0.9", 0)));
  found = loadExistingLauncher(layout, state);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(),
            "no launchable local launcher: stat " + layout.Root + "/launcher.jar: No such file or directory");
}

TEST_F(RecoveryTest, MissingJavaStopsTheSearchAtTheFirstLaunchableCandidate) {
  ASSERT_TRUE(layout.Ensure().has_value());
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  state.JavaPath = dir.join("gone/bin/java");
  TempDir emptyBin;
  ScopedPath path(emptyBin.path());

  auto found = loadExistingLauncher(layout, state, JavaSearchDirs{});

  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(),
            "local launcher found, but java is unavailable: installed java not found");
}

TEST_F(RecoveryTest, CandidatesComeNewestFirstWithoutRepeatsOrMissingDirectories) {
  ASSERT_TRUE(layout.Ensure().has_value());
  std::string v1 = addVersion("000000000001-1.0", versionManifest("1.0", 1));
  std::string v10 = addVersion("000000000010-2.0", versionManifest("2.0", 10));
  std::string v9 = addVersion("000000000009-1.9", versionManifest("1.9", 9));
  testsupport::write_file(layout.VersionsDir + "/000000000099-file", "not a directory");
  ASSERT_EQ(::symlink(v1.c_str(), (layout.VersionsDir + "/000000000050-link").c_str()), 0);

  struct Case {
    std::string name;
    std::string versionDir;
    std::vector<std::string> want;
  };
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

  EXPECT_EQ(existingLauncherCandidates(paths::NewLayout(dir.join("missing")), models::InstalledState{}),
            std::vector<std::string>{});
}

TEST(LoadExistingManifestTest, ReadsTheDocumentOrALegacyJar) {
  TempDir dir;
  testsupport::write_file(dir.join("installed/manifest.json"), R"({"version": "3.1", "sequence": 31})");
  testsupport::write_file(dir.join("upper/Launcher.jar"), "jar");
  testsupport::write_file(dir.join("upper/launcher.jar"), "jar");
  testsupport::write_file(dir.join("lower/Launcher.jar/.keep"), "");  // a directory, not a jar
  testsupport::write_file(dir.join("lower/launcher.jar"), "jar");

  struct Case {
    std::string dir;
    std::string version;
    std::string jar;
  };
  for (const Case& c : std::vector<Case>{{"installed", "3.1", "launcher.jar"},
                                         {"upper", "local", "Launcher.jar"},
                                         {"lower", "local", "launcher.jar"}}) {
    SCOPED_TRACE(c.dir);
    auto m = loadExistingManifest(dir.join(c.dir));
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->Version, c.version);
    EXPECT_EQ(models::normalizedLaunchSpec(*m).Jar, c.jar);
  }
}

TEST(LoadExistingManifestTest, ReportsWhyNoDocumentWasFound) {
  TempDir dir;
  testsupport::write_file(dir.join("empty/.keep"), "");
  testsupport::write_file(dir.join("unreadable/manifest.json/.keep"), "");
  testsupport::write_file(dir.join("corrupt/manifest.json"), "{\"version\": ");
  testsupport::write_file(dir.join("corrupt/Launcher.jar"), "jar");

  auto missing = loadExistingManifest(dir.join("empty"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "existing manifest not found: open " +
                                           dir.join("empty/manifest.json") + ": No such file or directory");
  EXPECT_TRUE(base::is(missing.error(), std::errc::no_such_file_or_directory));

  auto unreadable = loadExistingManifest(dir.join("unreadable"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), "existing manifest not readable: read " +
                                              dir.join("unreadable/manifest.json") + ": Is a directory");

  // A broken document is not replaced by the jar beside it.
  auto corrupt = loadExistingManifest(dir.join("corrupt"));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_THAT(corrupt.error().message(), Not(HasSubstr("existing manifest")));
}

class FindInstalledJavaTest : public ::testing::Test {
 protected:
  FindInstalledJavaTest() : layout(paths::NewLayout(dir.join("data"))), emptyPath(dir.join("no-bin")) {}

  std::string put(const std::string& rel) {
    testsupport::write_file(dir.join(rel), "#!/bin/sh\n", 0755);
    return dir.join(rel);
  }

  TempDir dir;
  paths::Layout layout;
  models::InstalledState state;
  ScopedPath emptyPath;
};

TEST_F(FindInstalledJavaTest, RecordedJavaIsUsedWhileItExists) {
  state.JavaPath = put("recorded/bin/java");
  put("data/runtimes/jre/bin/java");
  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_TRUE(java.has_value()) << java.error().message();
  EXPECT_EQ(*java, state.JavaPath);
}

TEST_F(FindInstalledJavaTest, WalkTakesTheFirstFileNamedJavaInLexicalOrder) {
  state.JavaPath = dir.join("gone/bin/java");
  std::string runtimes = layout.RuntimesDir;
  put("data/runtimes/lib/java");
  std::string want = put("data/runtimes/jre/bin/java");
  put("data/runtimes/jre/bin/java.exe");
  put("data/runtimes/a/java/.keep");  // a directory named java
  put("elsewhere/java");
  ASSERT_EQ(::symlink(dir.join("elsewhere").c_str(), (runtimes + "/b-link").c_str()), 0);

  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_TRUE(java.has_value()) << java.error().message();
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
    auto at = [&](const std::string& rel) { return rel.empty() ? rel : root.join(rel); };
    for (const std::string& rel : c.javas) testsupport::write_file(root.join(rel), "", 0755);
    models::InstalledState st;
    st.RuntimeDir = at(c.runtimeDir);
    auto java = findInstalledJava(paths::NewLayout(root.join("data")), st,
                                  JavaSearchDirs{at(c.dirs.ExecutableDir), at(c.dirs.WorkingDir)});
    ASSERT_TRUE(java.has_value()) << java.error().message();
    EXPECT_EQ(*java, root.join(c.want));
  }
}

TEST_F(FindInstalledJavaTest, FallsBackToTheSearchPathThenFails) {
  state.JavaPath = dir.join("gone/bin/java");
  put("data/runtimes/jre/bin/javaw.exe");

  auto none = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "installed java not found");

  std::string onPath = put("system/bin/java");
  ScopedPath path(dir.join("no-bin") + ":" + dir.join("system/bin"));
  auto java = findInstalledJava(layout, state, JavaSearchDirs{});
  ASSERT_TRUE(java.has_value()) << java.error().message();
  EXPECT_EQ(*java, onPath);
}

TEST(JavaNamesTest, OnlyJavaIsAcceptedAndRanksOrderTheNames) {
  struct Case {
    std::string name;
    bool accepted;
    int rank;
  };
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

TEST(FailureDiagnosticTest, NamesTheLastEndpointOfAnAllEndpointsFailure) {
  std::string cyrillic80;
  for (int i = 0; i < 80; ++i) cyrillic80 += (i < 64 ? "Ж" : "щ");
  std::string cyrillic64;
  for (int i = 0; i < 64; ++i) cyrillic64 += "Ж";

  struct Case {
    std::string name;
    models::Endpoint endpoint;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"blanks collapsed", endpoint("m2", "  Mirror  two \n"), "Ошибка: Mirror two"},
           {"tabs, newlines and wide spaces", endpoint("m2", "Зеркало\t\n\u00a0два"), "Ошибка: Зеркало два"},
           {"ID without a name", endpoint(" mirror-1 ", " \t "), "Ошибка: mirror-1"},
           {"cut to 64 code points", endpoint("m", cyrillic80), "Ошибка: " + cyrillic64},
           {"neither name nor ID", endpoint("", ""), ""},
       }) {
    SCOPED_TRACE(c.name);
    base::Error failed =
        downloader::allEndpointsFailed(c.endpoint, base::error("HTTP 503"), base::error("x: HTTP 503"));
    EXPECT_EQ(failureDiagnostic(base::wrap("fetch update document", failed)), c.want);
  }

  EXPECT_EQ(
      failureDiagnostic(base::error("json: cannot unmarshal string into Go struct field Manifest.sequence")),
      "");
}

TEST(FailureLinksTest, ButtonComesFirstOnlyWhenShown) {
  EXPECT_EQ(failureLinks(testUI(), LaunchExistingButton::Shown),
            (std::vector<progress::Link>{kLaunchButton, kSupportLink, kSiteLink}));
  EXPECT_EQ(failureLinks(testUI(), LaunchExistingButton::Hidden),
            (std::vector<progress::Link>{kSupportLink, kSiteLink}));
  UIConfig noLinks = testUI();
  noLinks.Links = {};
  EXPECT_EQ(failureLinks(noLinks, LaunchExistingButton::Shown), std::vector<progress::Link>{kLaunchButton});
}

TEST_F(RecoveryTest, LaunchFailureDiagnosticOfRealStartFailures) {
  ASSERT_TRUE(layout.Ensure().has_value());
  std::string version = addVersion("000000000001-1.0", versionManifest("1.0", 1));
  models::Manifest manifest = versionManifest("1.0", 1);
  testsupport::write_file(dir.join("noexec/bin/java"), "#!/bin/sh\nexit 0\n", 0644);
  std::string exits = testsupport::writeFakeJava(dir.join("exits"), dir.join("exits-record"), "exit 3").path;

  struct Case {
    std::string name;
    std::string java;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"missing java", dir.join("missing/bin/java"), "Java не найдена. Код: Launcher Start 1"},
           {"not executable", dir.join("noexec/bin/java"),
            "Windows запретила запуск Java. Код: Launcher Start 2"},
           {"early exit", exits, "Java завершилась раньше времени. Код: Launcher Start 4"},
           {"no java path", "", "Ошибка запуска Java. Код: Launcher Start 5"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = startLauncher(log.logger, layout, c.java, version, manifest, {}, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(launchFailureDiagnostic(r.error()), c.want) << r.error().message();
  }
}

TEST(LaunchFailureDiagnosticTest, MatchesKindsAndMessagesInAnyCase) {
  struct Case {
    std::string name;
    std::optional<base::Error> err;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"none", std::nullopt, ""},
           {"program not found on PATH", base::look_path("no-such-java-program-here").error(),
            "Java не найдена. Код: Launcher Start 1"},
           {"upper-case not found", base::error("THE SYSTEM CANNOT FIND THE FILE: FILE NOT FOUND"),
            "Java не найдена. Код: Launcher Start 1"},
           {"operation not permitted", base::wrap("start", base::from_errno(EPERM, "fork/exec", "/j")),
            "Windows запретила запуск Java. Код: Launcher Start 2"},
           {"upper-case Russian denial", base::error("ОТКАЗАНО В ДОСТУПЕ"),
            "Windows запретила запуск Java. Код: Launcher Start 2"},
           {"invalid handle", base::error("The Handle Is Invalid"),
            "Ошибка запуска без консоли. Код: Launcher Start 3"},
           {"upper-case exit", base::error("LAUNCHER EXITED BEFORE STARTUP CONFIRMATION: EXIT STATUS 1"),
            "Java завершилась раньше времени. Код: Launcher Start 4"},
           {"not-found wins over exit", base::error("exit status 1: file not found"),
            "Java не найдена. Код: Launcher Start 1"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchFailureDiagnostic(c.err), c.want);
  }
}

}  // namespace
}  // namespace app
