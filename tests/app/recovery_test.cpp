/*
 * Tests what follows a failed update: the message, details and links reported, whether an
 * installed launcher is started, and how errors turn into short Russian diagnostics. The fixture
 * keeps a data directory on disk and a fake Java that records its arguments and working directory,
 * so a start is judged by the record it leaves. The string given to a RecordingReporter plays the
 * user's answer, and handleUpdateFailure acts on it. Further tests call the launcher search, the
 * link builder and the two diagnostic functions directly.
 */
#include "app/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/strings.h"
#include "downloader/errors.h"
#include "launcher/existing.h"
#include "launcher/fake_java.h"
#include "launcher/launch_watch.h"
#include "models/json.h"
#include "support/matchers.h"
#include "support/recording_reporter.h"
#include "support/scoped.h"
#include "support/tempdir.h"
#include "support/versions.h"

namespace progress {

// Found by argument lookup from the matchers.
static bool operator==(const Link& a, const Link& b) {
  return a.Label == b.Label && a.URL == b.URL && a.Color == b.Color && a.Action == b.Action;
}

// GoogleTest finds this by argument lookup too, so a failed comparison of links prints their
// fields rather than raw bytes.
static void PrintTo(const Link& l, std::ostream* os) {
  *os << "{" << l.Label << ", " << l.URL << ", " << l.Color << ", " << l.Action << "}";
}

}  // namespace progress

namespace app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::RecordingReporter;
using testsupport::TempDir;
using testsupport::VersionJar;
using testsupport::versionManifest;

// Every text, address and colour differs from the others, so a value copied into the wrong field
// of a link shows up in the comparisons.
config::UIConfig testUI() {
  config::UIConfig ui;
  ui.FailureMessage = "Не удалось обновить";
  ui.LaunchExistingText = "Играть в старую версию";
  ui.LaunchExistingColor = "#2e7d32";
  ui.Links = std::vector<config::UILink>{{"Поддержка", "https://support.example.test/", "#1565c0"},
                                         {"Сайт", "https://example.test/", "#000000"}};
  return ui;
}

// What this system refused, said in its own terms: no execute permission, or a noexec mount.
const std::string kStart2 =
    "Система не разрешила запустить Java: у файла Java нет права на выполнение или папка данных лежит на "
    "разделе, смонтированном с noexec. Код: Launcher Start 2";

// The button has an action and no URL, while the configured links below have a URL and no action.
// The action is also the answer that a reporter must give to start the installed launcher.
const progress::Link kLaunchButton{"Играть в старую версию", "", "#2e7d32", "launch_existing"};
const progress::Link kSupportLink{"Поддержка", "https://support.example.test/", "#1565c0", ""};
const progress::Link kSiteLink{"Сайт", "https://example.test/", "#000000", ""};

// A data directory with a fake Java outside it (recorded in the state) and helpers to put
// installations of any layout into it.
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : layout(paths::NewLayout(dir.join("data"))) {}

  // Returns the version's directory, to which tests append /launcher.jar. With VersionJar::Missing
  // the version cannot be launched.
  std::string addVersion(const std::string& name, const models::Manifest& manifest,
                         VersionJar jar = VersionJar::Present) {
    return testsupport::addVersion(layout, name, manifest, jar);
  }

  // behaviour is shell text that the fake runs, such as "exit 2". The path goes into
  // state.JavaPath, where the launcher search looks for the installed Java, so a test that wants
  // it missing sets that field itself.
  testsupport::FakeJava installJava(const std::string& behaviour) {
    auto java = testsupport::writeFakeJava(dir.join("jdk"), dir.join("record"), behaviour);
    state.JavaPath = java.path;
    return java;
  }

  // Must stay declared before layout: members are constructed in declaration order, and the
  // constructor calls dir.join to build layout.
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
  // The message reads "prepare Java runtime: write /data/runtimes/x: No space left on device";
  // tests below match it in full.
  return base::Wrap("prepare Java runtime", base::FromErrno(ENOSPC, "write", "/data/runtimes/x"));
}

TEST_F(RecoveryTest, NothingInstalledShowsOnlyTheConfiguredLinksAndReturnsTheUpdateError) {
  RecordingReporter reporter("");
  // The two spaces in the name are deliberate: the details expected below show it with one.
  base::Error failed = downloader::AllEndpointsFailed(endpoint("m2", "Mirror  two"), std::nullopt,
                                                      base::NewError("m2: HTTP 503"));

  auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), failed);

  // The message is that of the cause alone, yet the typed endpoint error can still be found in the
  // returned error.
  ASSERT_THAT(r, HasMessage("m2: HTTP 503"));
  EXPECT_NE(base::Find<downloader::AllEndpointsFailedError>(r.error()), nullptr);
  EXPECT_THAT(*log.text,
              HasSubstr("local launcher fallback unavailable: no installed launcher is available\n"));
  EXPECT_EQ(reporter.failures().size(), 1u);
  EXPECT_EQ(reporter.lastFailure().message, "Не удалось обновить");
  // The first line names the endpoint and the second gives the cause.
  EXPECT_EQ(reporter.lastFailure().details, "Ошибка: Mirror two\nПричина: m2: HTTP 503");
  EXPECT_EQ(reporter.lastFailure().links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));
}

TEST_F(RecoveryTest, ChosenButtonStartsTheNewestLaunchableVersion) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  std::string chosen = addVersion("000000000002-1.1", versionManifest("1.1", 2));
  // The highest sequence, but without a jar, so the search must pass over it and settle on
  // 000000000002-1.1.
  addVersion("000000000003-1.2", versionManifest("1.2", 3), VersionJar::Missing);
  Options options;
  options.LauncherArgs = {"--offline"};
  RecordingReporter reporter("launch_existing");

  auto r = handleUpdateFailure(options, log.logger, reporter, layout, state, testUI(), updateFailure());

  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(reporter.lastFailure().links,
            (std::vector<progress::Link>{kLaunchButton, kSupportLink, kSiteLink}));
  // This update failure names no endpoint, so there is nothing to put in the details.
  EXPECT_EQ(reporter.lastFailure().details, "");
  EXPECT_THAT(*log.text, Not(HasSubstr("fallback unavailable")));
  ASSERT_TRUE(java.started());
  // The caller's own arguments come after the jar, where Java hands them to the launcher instead
  // of reading them as its own options.
  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", chosen + "/launcher.jar", "--offline"}));
}

TEST_F(RecoveryTest, OtherAnswersReturnTheUpdateErrorWithoutStarting) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  // No answer, the address of a link, and the action with a trailing space: the action has to
  // match exactly, so none of the three starts anything.
  for (std::string answer : {"", "https://support.example.test/", "launch_existing "}) {
    SCOPED_TRACE(answer);
    RecordingReporter reporter(answer);
    auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), updateFailure());
    EXPECT_THAT(r, HasMessage("prepare Java runtime: write /data/runtimes/x: No space left on device"));
    // The button and both links were offered each time; only the answer kept the launcher from
    // starting.
    EXPECT_EQ(reporter.lastFailure().links.size(), 3u);
    EXPECT_FALSE(java.started());
  }
}

TEST_F(RecoveryTest, ExistingLauncherThatExitsEarlyJoinsBothFailures) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  installJava("exit 2");
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  RecordingReporter reporter("launch_existing");

  // The update error comes first in the joined message and the launch error second, so neither
  // hides the other.
  auto r = handleUpdateFailure(Options{}, log.logger, reporter, layout, state, testUI(), updateFailure());

  EXPECT_THAT(
      r, HasMessage("update failed: prepare Java runtime: write /data/runtimes/x: No space left on device; "
                    "launch existing: launcher exited before startup confirmation: exit status 2"));
  // The errno of the update failure can still be found through the join.
  EXPECT_THAT(r, ErrorIs(std::errc::no_space_on_device));
}

TEST_F(RecoveryTest, NoLaunchNeitherSearchesNorOffersNorStarts) {
  RecordingReporter nothingInstalled("");
  Options options;
  options.NoLaunch = true;
  auto r =
      handleUpdateFailure(options, log.logger, nothingInstalled, layout, state, testUI(), updateFailure());
  ASSERT_FALSE(r.has_value());
  // An ordinary run with nothing installed logs this note, as the first test shows, so its absence
  // means that no search was made.
  EXPECT_THAT(*log.text, Not(HasSubstr("fallback unavailable")));
  EXPECT_EQ(nothingInstalled.lastFailure().links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));

  ASSERT_THAT(layout.Ensure(), IsOk());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  // Now a launchable version and a working Java exist, so the missing button is due to NoLaunch
  // alone.
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  RecordingReporter installed("");
  r = handleUpdateFailure(options, log.logger, installed, layout, state, testUI(), updateFailure());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(installed.lastFailure().links, (std::vector<progress::Link>{kSupportLink, kSiteLink}));

  // Called directly, launchExisting honours NoLaunch as well: it reports success and starts
  // nothing.
  EXPECT_THAT(launchExisting(options, log.logger, layout, state), IsOk());
  EXPECT_FALSE(java.started());
}

TEST_F(RecoveryTest, LegacyLauncherJarStartsInItsDirectoryAndGetsAManifest) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  auto java = installJava("echo 'Launcher started in 0.4 s'");
  // An old layout: the jar lies directly in the launcher directory, with no version directory and
  // no manifest.
  testsupport::write_file(layout.LauncherDir + "/Launcher.jar", "legacy jar");

  auto r = launchExisting(Options{}, log.logger, layout, state);

  ASSERT_THAT(r, IsOk());
  ASSERT_TRUE(java.started());
  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", layout.LauncherDir + "/Launcher.jar"}));
  // canonical resolves symbolic links in the temporary path, so the record is compared with the
  // real directory.
  EXPECT_EQ(java.record("cwd"), std::filesystem::canonical(layout.LauncherDir).string() + "\n");

  auto written =
      models::Decode<models::Manifest>(testsupport::read_file(layout.LauncherDir + "/manifest.json"));
  ASSERT_THAT(written, IsOk());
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
  // Encoding both sides compares every field the encoder writes, including those left at their
  // defaults, and decoding the file first makes its formatting irrelevant.
  EXPECT_EQ(models::Encode(*written), models::Encode(legacy));
}

TEST_F(RecoveryTest, CorruptManifestIsSkippedAndTheLastFailureIsNamed) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  installJava("exit 0");
  std::string corrupt = paths::Join(layout.VersionsDir, "000000000002-1.1");
  // JSON cut off in the middle of a value. The jar is written next to it, so the manifest is the
  // only reason to reject this version.
  testsupport::write_file(corrupt + "/manifest.json", "{\"version\": ");
  testsupport::write_file(corrupt + "/launcher.jar", "jar");
  std::string older = addVersion("000000000001-1.0", versionManifest("1.0", 1));

  // The newer version is dropped without failing the search, which goes on to the older one.
  auto found = launcher::LoadExistingLauncher(layout, state);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->VersionDir, older);
  EXPECT_EQ(found->JavaPath, state.JavaPath);
  EXPECT_EQ(found->Manifest.Version, "1.0");

  // Every candidate fails; the data directory itself is tried last.
  ASSERT_EQ(::unlink((older + "/launcher.jar").c_str()), 0);
  // A readable manifest without a jar beside it gets as far as the check for the jar, whose stat
  // error is the one expected below. The earlier failures in the versions directory are not
  // mentioned.
  testsupport::write_file(layout.Root + "/manifest.json", models::Encode(versionManifest("0.9", 0)));
  found = launcher::LoadExistingLauncher(layout, state);
  EXPECT_THAT(found, HasMessage("no launchable local launcher: stat " + layout.Root +
                                "/launcher.jar: No such file or directory"));
}

TEST_F(RecoveryTest, MissingJavaStopsTheSearchAtTheFirstLaunchableCandidate) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  addVersion("000000000001-1.0", versionManifest("1.0", 1));
  state.JavaPath = dir.join("gone/bin/java");
  // PATH points to an empty directory, so a Java installed on the test machine cannot be found
  // there and hide the failure.
  TempDir emptyBin;
  testsupport::ScopedEnv path("PATH", emptyBin.path());

  auto found = launcher::LoadExistingLauncher(layout, state, launcher::JavaSearchDirs{});

  // The error differs from "no launchable local launcher": a candidate was found, and only Java
  // was lacking.
  EXPECT_THAT(found, HasMessage("local launcher found, but java is unavailable: installed java not found"));
}

TEST(FailureDiagnosticTest, NamesTheLastEndpointOfAnAllEndpointsFailure) {
  std::string cyrillic80;
  // Letters 65 to 80 differ from the first 64, so a cut in the wrong place shows. Each letter
  // takes two bytes in UTF-8: a cut at 64 bytes would keep only 32 of them, while the expected
  // name has 64 letters in 128 bytes.
  for (int i = 0; i < 80; ++i) cyrillic80 += (i < 64 ? "Ж" : "щ");
  std::string cyrillic64;
  for (int i = 0; i < 64; ++i) cyrillic64 += "Ж";

  struct Case {
    std::string name;
    models::Endpoint endpoint;
    std::string want;
  };
  // Runs of blanks, among them tabs, newlines and the no-break space U+00A0, become one space, and
  // blanks at the ends go. A name of nothing but blanks counts as absent, so the trimmed ID takes
  // its place; when both are empty the diagnostic is empty too.
  for (const Case& c : std::vector<Case>{
           {"blanks collapsed", endpoint("m2", "  Mirror  two \n"), "Ошибка: Mirror two"},
           {"tabs, newlines and wide spaces", endpoint("m2", "Зеркало\t\n\u00a0два"), "Ошибка: Зеркало два"},
           {"ID without a name", endpoint(" mirror-1 ", " \t "), "Ошибка: mirror-1"},
           {"cut to 64 code points", endpoint("m", cyrillic80), "Ошибка: " + cyrillic64},
           {"neither name nor ID", endpoint("", ""), ""},
       }) {
    SCOPED_TRACE(c.name);
    base::Error failed =
        downloader::AllEndpointsFailed(c.endpoint, base::NewError("HTTP 503"), base::NewError("x: HTTP 503"));
    // The extra wrap shows that the endpoint error is found below the top of the chain.
    EXPECT_EQ(failureDiagnostic(base::Wrap("fetch update document", failed)), c.want);
  }

  // An error that names no endpoint gives an empty diagnostic, so its technical text does not
  // reach the user this way.
  EXPECT_EQ(failureDiagnostic(
                base::NewError("json: cannot unmarshal string into Go struct field Manifest.sequence")),
            "");
}

// The configured links keep their order after the button, and with none configured the button
// stands alone.
TEST(FailureLinksTest, ButtonComesFirstOnlyWhenShown) {
  EXPECT_EQ(failureLinks(testUI(), LaunchExistingButton::Shown),
            (std::vector<progress::Link>{kLaunchButton, kSupportLink, kSiteLink}));
  EXPECT_EQ(failureLinks(testUI(), LaunchExistingButton::Hidden),
            (std::vector<progress::Link>{kSupportLink, kSiteLink}));
  config::UIConfig noLinks = testUI();
  noLinks.Links = {};
  EXPECT_EQ(failureLinks(noLinks, LaunchExistingButton::Shown), std::vector<progress::Link>{kLaunchButton});
}

TEST_F(RecoveryTest, LaunchFailureDiagnosticOfRealStartFailures) {
  ASSERT_THAT(layout.Ensure(), IsOk());
  // The version is complete, jar included, so the Java path is the only thing that varies between
  // the cases.
  std::string version = addVersion("000000000001-1.0", versionManifest("1.0", 1));
  models::Manifest manifest = versionManifest("1.0", 1);
  // The file exists but its mode 0644 has no execute bit. Linux refuses to execute such a file
  // even for root, so the case does not depend on who runs the tests.
  testsupport::write_file(dir.join("noexec/bin/java"), "#!/bin/sh\nexit 0\n", 0644);
  std::string exits = testsupport::writeFakeJava(dir.join("exits"), dir.join("exits-record"), "exit 3").path;

  struct Case {
    std::string name;
    std::string java;
    std::string want;
  };
  // A path with no file gives code 1, a refused execution 2 and an early exit 4. The empty path
  // fits none of the specific kinds and gets the general code 5. Code 3 is tested by message in
  // the next test.
  for (const Case& c : std::vector<Case>{
           {"missing java", dir.join("missing/bin/java"), "Java не найдена. Код: Launcher Start 1"},
           {"not executable", dir.join("noexec/bin/java"), kStart2},
           {"early exit", exits, "Java завершилась раньше времени. Код: Launcher Start 4"},
           {"no java path", "", "Ошибка запуска Java. Код: Launcher Start 5"},
       }) {
    SCOPED_TRACE(c.name);
    // The errors come from real attempts to start a process, so this also checks that
    // StartLauncher keeps what the diagnostic needs to tell them apart.
    auto r = launcher::StartLauncher(log.logger, layout, c.java, version, manifest, {}, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(launchFailureDiagnostic(r.error()), c.want) << r.error().Message();
  }
}

TEST(LaunchFailureDiagnosticTest, MatchesKindsAndMessagesInAnyCase) {
  struct Case {
    std::string name;
    // Empty means that there was no launch failure, and the diagnostic is then empty as well.
    std::optional<base::Error> err;
    std::string want;
  };
  // Some rows carry a real error from a PATH lookup or an errno, others only a text. Case is
  // ignored for Cyrillic as well as Latin letters. "exit status 1: file not found" fits both code
  // 4 and code 1, and the not-found rule has to win, so the order in which the rules are tried
  // matters.
  for (const Case& c : std::vector<Case>{
           {"none", std::nullopt, ""},
           {"program not found on PATH", base::LookPath("no-such-java-program-here").error(),
            "Java не найдена. Код: Launcher Start 1"},
           {"upper-case not found", base::NewError("THE SYSTEM CANNOT FIND THE FILE: FILE NOT FOUND"),
            "Java не найдена. Код: Launcher Start 1"},
           {"operation not permitted", base::Wrap("start", base::FromErrno(EPERM, "fork/exec", "/j")),
            kStart2},
           {"upper-case Russian denial", base::NewError("ОТКАЗАНО В ДОСТУПЕ"), kStart2},
           {"invalid handle", base::NewError("The Handle Is Invalid"),
            "Ошибка запуска без консоли. Код: Launcher Start 3"},
           {"upper-case exit", base::NewError("LAUNCHER EXITED BEFORE STARTUP CONFIRMATION: EXIT STATUS 1"),
            "Java завершилась раньше времени. Код: Launcher Start 4"},
           {"not-found wins over exit", base::NewError("exit status 1: file not found"),
            "Java не найдена. Код: Launcher Start 1"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchFailureDiagnostic(c.err), c.want);
  }
}

}  // namespace
}  // namespace app
