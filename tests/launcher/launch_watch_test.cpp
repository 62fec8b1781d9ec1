#include "launcher/launch_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "base/strings.h"
#include "launcher/fake_java.h"
#include "models/json.h"
#include "support/tempdir.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// A stand-in launcher: a shell running script, nobody waiting for it yet.
base::Process spawnShell(const std::string& script) {
  base::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.output = base::SpawnOptions::Output::Null;
  auto p = base::Process::Spawn(o);
  if (!p) ADD_FAILURE() << p.error().Message();
  return std::move(*p);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Ends a stand-in launcher when the test ends, however it ends.
struct KillOnExit {
  pid_t pid;
  ~KillOnExit() { ::kill(pid, SIGKILL); }
};

// True once pid is gone from the process table: ended and reaped by someone.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (!testsupport::exists("/proc/" + std::to_string(pid))) return true;
  return false;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(LauncherLogContainsTest, FindsTheMarkerInAnyLetterCase) {
  TempDir dir;
  testsupport::write_file(dir.join("upper"), "boot\nLAUNCHER STARTED IN 2.1 S\n");
  testsupport::write_file(dir.join("mixed"), "Лаунчер: Launcher Started In 2.1 s");
  testsupport::write_file(dir.join("other"), "launcher started\ninvoking start() function\n");
  struct Case {
    std::string file;
    bool want;
  };
  for (const Case& c :
       std::vector<Case>{{"upper", true}, {"mixed", true}, {"other", false}, {"missing", false}}) {
    SCOPED_TRACE(c.file);
    auto found = launcherLogContains(dir.join(c.file), kLauncherReadyMarker);
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(*found, c.want);
  }

  auto unreadable = launcherLogContains(dir.path(), kLauncherReadyMarker);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Message(), "read " + dir.path() + ": Is a directory");
}

TEST(WaitForLauncherReadyTest, WithoutAProcessFails) {
  auto r = waitForLauncherReady(std::nullopt, "/nonexistent/log", 1s, nullptr, 10ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "launcher process is missing");
}

TEST(WaitForLauncherReadyTest, JudgesALauncherThatExitsByItsLogThenItsStatus) {
  struct Case {
    std::string script;
    std::string want;  // empty: success
  };
  std::vector<Case> cases = {
      {"echo 'Invoking start() function' >> \"$LOG\"; exit 1", ""},
      {"echo 'launcher started in 0.3 s' >> \"$LOG\"; exit 3", ""},
      {"exit 0", ""},
      {"exit 1", "launcher exited before startup confirmation: exit status 1"},
      {"echo 'launcher started' >> \"$LOG\"; exit 2",
       "launcher exited before startup confirmation: exit status 2"},
      {"kill -KILL $$", "launcher exited before startup confirmation: signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    std::string log = dir.join("launcher.log");
    auto start = Clock::now();
    auto r = waitForLauncherReady(spawnShell("LOG='" + log + "'; " + c.script), log, 20s, nullptr, 50ms);
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.want);
    }
    EXPECT_LT(secondsSince(start), 5.0) << "the exit must end the wait, not the limit";
  }
}

TEST(WaitForLauncherReadyTest, ReadyLineEndsTheWaitAtTheNextTick) {
  TempDir dir;
  std::string log = dir.join("launcher.log");
  // The log does not exist during the first ticks. The time is taken just before the line
  // is written, so it is on disk whenever the wait ends.
  base::Process launcher = spawnShell("sleep 1; date +%s%N > '" + dir.join("written") +
                                      "'; echo 'Launcher Started In 2.1 s' >> '" + log + "'; exec sleep 30");
  pid_t pid = launcher.Pid();
  KillOnExit cleanup{pid};
  std::atomic<int> polls = 0;

  auto r = waitForLauncherReady(std::move(launcher), log, 20s, [&] { ++polls; });
  auto returnedAt = std::chrono::system_clock::now();
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  auto writtenAt =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(std::stoll(testsupport::read_file(dir.join("written"))))));
  EXPECT_LT(returnedAt - writtenAt, 450ms);
  EXPECT_GE(polls.load(), 4);  // about five ticks of 200 ms before the line
  EXPECT_TRUE(alive(pid)) << "a started launcher is left running";
}

TEST(WaitForLauncherReadyTest, StartLineOfARunningLauncherWaitsForTheLimitAndLeavesNoZombie) {
  TempDir dir;
  std::string log = dir.join("launcher.log");
  base::Process launcher = spawnShell("echo 'invoking start() function' >> '" + log + "'; exec sleep 30");
  pid_t pid = launcher.Pid();

  auto start = Clock::now();
  auto r = waitForLauncherReady(std::move(launcher), log, 1500ms, nullptr, 50ms);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_GE(secondsSince(start), 1.5);
  EXPECT_LT(secondsSince(start), 3.0);
  ASSERT_TRUE(alive(pid));

  // The launcher ends long after the wait: the watcher still reaps it.
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(reapedWithin(pid, 2000ms)) << "zombie left behind";
}

TEST(WaitForLauncherReadyTest, UnreadableLogFailsAndLeavesTheLauncherRunning) {
  TempDir dir;
  base::Process launcher = spawnShell("exec sleep 30");
  pid_t pid = launcher.Pid();
  auto r = waitForLauncherReady(std::move(launcher), dir.path(), 20s, nullptr, 50ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read " + dir.path() + ": Is a directory");
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
}

TEST(WaitForLauncherReadyTest, FailureToWaitIsWrapped) {
  TempDir dir;
  base::Process launcher = spawnShell("exit 0");
  // Someone else reaped it: waiting for it can only fail.
  int status;
  ASSERT_EQ(::waitpid(launcher.Pid(), &status, 0), launcher.Pid());
  auto r = waitForLauncherReady(std::move(launcher), dir.join("launcher.log"), 20s, nullptr, 50ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "wait for launcher process: wait: No child processes");
  EXPECT_TRUE(base::Is(r.error(), std::errc::no_child_process));
}

TEST(WaitForLauncherReadyTest, TheUpdaterEndsPromptlyWhileTheLauncherRuns) {
  TempDir dir;
  pid_t updater = ::fork();
  ASSERT_GE(updater, 0);
  if (updater == 0) {
    base::Process launcher = spawnShell("exec sleep 30");
    testsupport::write_file(dir.join("launcher.pid"), std::to_string(launcher.Pid()));
    auto r = waitForLauncherReady(std::move(launcher), dir.join("launcher.log"), 100ms, nullptr, 20ms);
    std::exit(r.has_value() ? 0 : 3);  // runs exit handlers, as returning from main does
  }

  int status = 0;
  pid_t done = 0;
  for (auto end = Clock::now() + 5s; done == 0 && Clock::now() < end; std::this_thread::sleep_for(20ms))
    done = ::waitpid(updater, &status, WNOHANG);
  if (done == 0) {
    ::kill(updater, SIGKILL);
    ::waitpid(updater, &status, 0);
  }
  std::string launcherPid = testsupport::read_file(dir.join("launcher.pid"));
  ASSERT_FALSE(launcherPid.empty());
  ::kill(std::stoi(launcherPid), SIGKILL);

  ASSERT_EQ(done, updater) << "the updater did not end while the launcher kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

class StartLauncherTest : public ::testing::Test {
 protected:
  StartLauncherTest() : layout(paths::NewLayout(dir.join("data"))) {
    EXPECT_TRUE(layout.Ensure().has_value());
    versionDir = layout.VersionsDir + "/7-1.0";
    ::mkdir(versionDir.c_str(), 0755);
    manifest.Channel = "stable";
    manifest.Version = "1.0";
    manifest.Sequence = 7;
    manifest.Launcher.Name = "launcher.jar";
  }

  TempDir dir;
  paths::Layout layout;
  std::string versionDir;
  models::Manifest manifest;
};

TEST_F(StartLauncherTest, StartsTheVersionAndConfirmsItFromItsOwnLog) {
  auto java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"),
                                         "echo 'Launcher started in 0.2 s'; exec sleep 30");
  base::CapturingLogger log;

  auto r =
      StartLauncher(log.logger, layout, java.path, versionDir, manifest, {"--x", ""}, nullptr, 20s, 50ms);
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      *log.text, m, std::regex("launcher output log: (.*/launcher-\\d{8}-\\d{6}\\.\\d{3}\\.log)\n")))
      << *log.text;
  std::string logPath = m[1];
  EXPECT_EQ(paths::Dir(logPath), layout.LogsDir);
  EXPECT_TRUE(base::Contains(testsupport::read_file(logPath), "Launcher started in 0.2 s"));
  EXPECT_TRUE(
      base::Contains(*log.text, " launch: " + java.path + " -jar " + versionDir + "/launcher.jar --x \n"))
      << *log.text;

  // The logged pid is the launcher, which leads a session of its own.
  ASSERT_TRUE(std::regex_search(*log.text, m, std::regex("launcher started with pid (\\d+)\n"))) << *log.text;
  pid_t pid = std::stoi(m[1]);
  EXPECT_EQ(java.record("sid"), std::to_string(pid) + "\n");
  EXPECT_NE(::getsid(pid), ::getsid(0));

  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", versionDir + "/launcher.jar", "--x", ""}));
  EXPECT_EQ(testsupport::read_file(versionDir + "/manifest.json"), models::Encode(manifest));
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
}

TEST_F(StartLauncherTest, WritesAMissingManifestEvenWhenTheStartFailsAndNeverRewritesOne) {
  const std::string missingJava = dir.join("rt/bin/java");
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing manifest" : "no manifest");
    std::string manifestPath = versionDir + "/manifest.json";
    ::unlink(manifestPath.c_str());
    if (existing) testsupport::write_file(manifestPath, "{\"version\": \"0.9\"}");
    base::CapturingLogger log;

    auto r = StartLauncher(log.logger, layout, missingJava, versionDir, manifest, {}, nullptr, 20s, 50ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "fork/exec " + missingJava + ": No such file or directory");
    EXPECT_TRUE(base::Is(r.error(), std::errc::no_such_file_or_directory));
    EXPECT_FALSE(base::Contains(*log.text, "launcher started with pid")) << *log.text;

    EXPECT_EQ(testsupport::read_file(manifestPath),
              existing ? "{\"version\": \"0.9\"}" : models::Encode(manifest));
  }
}

TEST_F(StartLauncherTest, ALauncherThatFailsIsReportedWithItsExitStatus) {
  auto java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"),
                                         "echo 'Error: no main manifest attribute'; exit 1");
  base::CapturingLogger log;
  auto r = StartLauncher(log.logger, layout, java.path, versionDir, manifest, {}, nullptr, 20s, 50ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "launcher exited before startup confirmation: exit status 1");
}

}  // namespace
}  // namespace launcher
