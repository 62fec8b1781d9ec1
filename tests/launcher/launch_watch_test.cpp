/*
 * Checks how a started launcher is watched until its log or its exit tells whether it came up.
 * Real shell processes play the launcher, while the clock is usually faked, so limits of many
 * seconds pass at once and each tick can be checked exactly. Tests of exits use a clock that
 * stands still instead, so that only the process can end the wait. The last group goes through
 * StartLauncher, where a fake java writes the very log that the watch then reads. A launcher that
 * is meant to outlive the watch must be killed by its test.
 */
#include "launcher/launch_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "launcher/fake_java.h"
#include "models/json.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::ErrorIs;
using testsupport::FakeClock;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// A stand-in launcher: a shell running script, nobody waiting for it yet.
base::Process spawnShell(const std::string& script) {
  // Scripts that must stay alive use exec, so the sleeping command replaces the shell and keeps
  // its pid. A signal to that pid then reaches the sleeper itself and leaves no child behind.
  base::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.output = base::SpawnOptions::Output::Null;
  auto p = base::Process::Spawn(o);
  if (!p) ADD_FAILURE() << p.error().Message();
  return std::move(*p);
}

// Signal 0 delivers nothing and only tests whether the process exists. An ended process that
// nobody has reaped still counts as alive, which is why reapedWithin looks for something else.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Ends a stand-in launcher when the test ends, however it ends.
struct KillOnExit {
  // Only a signal is sent; nothing is reaped here. The pid has to be copied before the process
  // object is moved into the watch.
  pid_t pid;
  ~KillOnExit() { ::kill(pid, SIGKILL); }
};

// True once pid is gone from the process table: ended and reaped by someone. The limit only
// keeps a failing test from hanging.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  // The /proc entry of an ended process stays until its parent collects the status, so its absence
  // proves the reaping and not just the exit.
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (!testsupport::exists("/proc/" + std::to_string(pid))) return true;
  return false;
}

// A fake time that stands still while the watch waits for a real wake-up (the launcher
// exiting). A wait that nobody ends within 20 s moves it past any limit, so a watch that
// misses the exit ends at once, with time gone by.
class StillClock final : public base::Clock {
 public:
  time_point now() override { return now_; }
  bool waitFor(const base::Context& ctx, base::Duration d) override { return ctx.WaitFor(d); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 time_point until) override {
    // Waiting releases the caller's lock, so whoever notices the exit can report it. A wake-up
    // leaves now_ untouched; a timeout jumps a day past until, far beyond the limits of seconds
    // used here.
    if (wake.wait_for(lock, 20s) == std::cv_status::timeout) now_ = until + 24h;
  }
  duration elapsed() const { return now_ - start_; }

 private:
  // Members are initialised in the order they are declared, so start_ must stay above now_, which
  // copies it.
  const time_point start_ = time_point() + 1000h;
  time_point now_ = start_;
};

// The "other" log has "launcher started" without "in" and a start() line, and neither is the ready
// marker. A missing file counts as "not found yet" and not as an error, since the log may appear
// later.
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
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, c.want);
  }

  // A directory can be opened but not read, so this takes the error path that a missing file does
  // not.
  EXPECT_THAT(launcherLogContains(dir.path(), kLauncherReadyMarker),
              HasMessage("read " + dir.path() + ": Is a directory"));
}

TEST(WaitForLauncherReadyTest, WithoutAProcessFails) {
  FakeClock fake;
  EXPECT_THAT(waitForLauncherReady(std::nullopt, "/nonexistent/log", 1s, nullptr, 10ms, fake),
              HasMessage("launcher process is missing"));
  // The missing process is reported before the first wait, so no fake time passes.
  EXPECT_TRUE(fake.waitEnds().empty());
}

TEST(WaitForLauncherReadyTest, ARunningLauncherIsPolledEveryTickUntilTheLimit) {
  TempDir dir;
  base::Process launcher = spawnShell("exec sleep 30");
  // The pid is read now because the process object is moved into the call below.
  pid_t pid = launcher.Pid();
  KillOnExit cleanup{pid};
  FakeClock fake;
  int polls = 0;

  auto r = waitForLauncherReady(
      std::move(launcher), dir.join("launcher.log"), kLauncherWatchLimit, [&] { ++polls; },
      kLauncherPollPeriod, fake);
  EXPECT_THAT(r, IsOk());

  // 45 seconds in ticks of 200 ms; the tick that falls on the limit ends the watch unpolled.
  EXPECT_EQ(fake.elapsed(), 45s);
  EXPECT_EQ(polls, 224);
  ASSERT_EQ(fake.waitEnds().size(), 225u);
  Clock::duration tick = 0ns;
  // Each wait ends at an exact multiple of the period counted from the start (200 ms, 400 ms, up
  // to 45 s), so the ticks do not drift.
  for (Clock::duration wait : fake.waitEnds()) {
    tick += 200ms;
    ASSERT_EQ(wait, tick);
  }
  EXPECT_TRUE(alive(pid)) << "a launcher that outlives the watch is left running";
}

TEST(WaitForLauncherReadyTest, ReadyLineEndsTheWaitAtTheNextTick) {
  TempDir dir;
  std::string log = dir.join("launcher.log");
  base::Process launcher = spawnShell("exec sleep 30");
  pid_t pid = launcher.Pid();
  KillOnExit cleanup{pid};
  // The log does not exist during the first ticks; the line appears between the second and
  // the third.
  FakeClock fake;
  // The hook receives the time a wait should end and returns the time it does end. Returning until
  // unchanged makes the wait punctual.
  fake.onWait([&](Clock::time_point until) {
    // 600 ms is the end of the third wait. The line is written before that tick looks at the log,
    // so this tick must find it.
    if (until - fake.start() == 600ms) testsupport::write_file(log, "boot\nLauncher Started In 2.1 s\n");
    return until;
  });
  int polls = 0;

  auto r = waitForLauncherReady(std::move(launcher), log, 20s, [&] { ++polls; }, 200ms, fake);
  EXPECT_THAT(r, IsOk());
  EXPECT_EQ(fake.elapsed(), 600ms);
  // Polls fall at 200, 400 and 600 ms: the tick that finds the ready line is still polled.
  EXPECT_EQ(polls, 3);
  EXPECT_TRUE(alive(pid)) << "a started launcher is left running";
}

TEST(WaitForLauncherReadyTest, TicksMissedByALateWakeUpAreDropped) {
  TempDir dir;
  base::Process launcher = spawnShell("exec sleep 30");
  KillOnExit cleanup{launcher.Pid()};
  FakeClock fake;
  // The wait due at 400 ms ends at 730 ms instead. The next multiple of 200 ms after that is 800
  // ms, so no burst of late polls follows.
  fake.onWait(
      [&](Clock::time_point until) { return until - fake.start() == 400ms ? fake.start() + 730ms : until; });
  int polls = 0;

  auto r =
      waitForLauncherReady(std::move(launcher), dir.join("launcher.log"), 1s, [&] { ++polls; }, 200ms, fake);
  EXPECT_THAT(r, IsOk());
  // Polled at 200, 730 and 800 ms: the ticks at 400 and 600 ms are gone, the next ones keep
  // their places.
  EXPECT_EQ(fake.waitEnds(), (std::vector<Clock::duration>{200ms, 400ms, 800ms, 1000ms}));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(fake.elapsed(), 1s);
}

// A start() line alone does not confirm a launcher that is still running, so the whole 1500 ms
// pass. The null poll callback shows that polling is optional.
TEST(WaitForLauncherReadyTest, StartLineOfARunningLauncherWaitsForTheLimitAndLeavesNoZombie) {
  TempDir dir;
  std::string log = dir.join("launcher.log");
  testsupport::write_file(log, "invoking start() function\n");
  base::Process launcher = spawnShell("exec sleep 30");
  pid_t pid = launcher.Pid();
  FakeClock fake;

  auto r = waitForLauncherReady(std::move(launcher), log, 1500ms, nullptr, 50ms, fake);
  EXPECT_THAT(r, IsOk());
  EXPECT_EQ(fake.elapsed(), 1500ms);
  ASSERT_TRUE(alive(pid));

  // The launcher ends long after the wait: the watcher still reaps it.
  ::kill(pid, SIGKILL);
  // This wait runs in real time, because the fake clock has no say over when the process is
  // reaped.
  EXPECT_TRUE(reapedWithin(pid, 10s)) << "zombie left behind";
}

TEST(WaitForLauncherReadyTest, UnreadableLogFailsAtTheFirstTickAndLeavesTheLauncherRunning) {
  TempDir dir;
  base::Process launcher = spawnShell("exec sleep 30");
  pid_t pid = launcher.Pid();
  KillOnExit cleanup{pid};
  FakeClock fake;
  int polls = 0;

  // The directory itself is passed as the log, which makes the read fail. The error ends the watch
  // at 50 ms instead of being retried until the limit.
  auto r = waitForLauncherReady(std::move(launcher), dir.path(), 20s, [&] { ++polls; }, 50ms, fake);
  EXPECT_THAT(r, HasMessage("read " + dir.path() + ": Is a directory"));
  EXPECT_EQ(fake.elapsed(), 50ms);
  // The tick's poll happens even though reading the log fails on that same tick.
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(alive(pid));
}

// On exit the log counts first: a ready line or a start() line means success even with status 1 or
// 3. Without either, status 0 passes and any other status or a signal is reported. "launcher
// started" without "in" confirms nothing, so status 2 is an error.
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
    StillClock still;
    int polls = 0;
    // The script gets the log path in LOG and appends to it itself, so its line is in the file
    // before the shell exits.
    auto r = waitForLauncherReady(
        spawnShell("LOG='" + log + "'; " + c.script), log, 20s, [&] { ++polls; }, 50ms, still);
    if (c.want.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_THAT(r, HasMessage(c.want));
    }
    EXPECT_EQ(still.elapsed(), 0ns) << "the exit must end the wait, not a tick or the limit";
    // No tick came due while time stood still, so the verdict came from the exit alone.
    EXPECT_EQ(polls, 0);
  }
}

TEST(WaitForLauncherReadyTest, FailureToWaitIsWrapped) {
  TempDir dir;
  base::Process launcher = spawnShell("exit 0");
  // Someone else reaped it: waiting for it can only fail.
  int status;
  // Reaping the child here uses up its status, and a second wait for the same pid gives ECHILD.
  ASSERT_EQ(::waitpid(launcher.Pid(), &status, 0), launcher.Pid());
  auto r = waitForLauncherReady(std::move(launcher), dir.join("launcher.log"), 20s, nullptr, 50ms);
  // The text gains two prefixes on the way up, yet the error still compares equal to the original
  // code.
  EXPECT_THAT(r, HasMessage("wait for launcher process: wait: No child processes"));
  EXPECT_THAT(r, ErrorIs(std::errc::no_child_process));
}

// The number of threads of this process.
size_t threadCount() {
  std::error_code ec;
  size_t n = 0;
  // The error_code forms are used so that a failure to read /proc ends the count instead of
  // throwing.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// Set during static initialisation, before any test has left an exit watcher running, so it is the
// level to come back to before forking.
const size_t kThreadsAtStart = threadCount();

TEST(WaitForLauncherReadyTest, TheUpdaterEndsPromptlyWhileTheLauncherRuns) {
  TempDir dir;
  // Fork once the exit watchers of earlier tests are gone: qemu-user, which runs the 32-bit
  // tests, now and then breaks a child forked while other threads run.
  for (auto end = Clock::now() + 10s; threadCount() > kThreadsAtStart && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  pid_t updater = ::fork();
  ASSERT_GE(updater, 0);
  if (updater == 0) {
    // 300 seconds is well past the 20 the parent allows, so an updater that waited for its
    // launcher to end would be caught.
    base::Process launcher = spawnShell("exec sleep 300");
    // The file tells the parent the launcher's pid, which it needs because the launcher outlives
    // the child that started it.
    testsupport::write_file(dir.join("launcher.pid"), std::to_string(launcher.Pid()));
    FakeClock fake;
    auto r = waitForLauncherReady(std::move(launcher), dir.join("launcher.log"), 100ms, nullptr, 20ms, fake);
    std::exit(r.has_value() ? 0 : 3);  // runs exit handlers, as returning from main does
  }

  // Far less than the launcher's life, far more than an updater needs to end.
  int status = 0;
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the updater still runs, so done stays 0 only if the
  // deadline passes first.
  for (auto end = Clock::now() + 20s; done == 0 && Clock::now() < end; std::this_thread::sleep_for(20ms))
    done = ::waitpid(updater, &status, WNOHANG);
  if (done == 0) {
    ::kill(updater, SIGKILL);
    ::waitpid(updater, &status, 0);
  }
  std::string launcherPid = testsupport::read_file(dir.join("launcher.pid"));
  // std::stoi throws on empty text, so an unwritten pid file has to stop the test here.
  ASSERT_FALSE(launcherPid.empty());
  ::kill(std::stoi(launcherPid), SIGKILL);

  // Judged only after both processes have been dealt with, so a failure here leaves neither of
  // them running.
  ASSERT_EQ(done, updater) << "the updater did not end while the launcher kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

class StartLauncherTest : public ::testing::Test {
 protected:
  // layout is built from dir, so dir must stay declared before it. The checks in this constructor
  // are EXPECT because ASSERT returns from the function, which a constructor does not allow.
  StartLauncherTest() : layout(paths::NewLayout(dir.join("data"))) {
    EXPECT_TRUE(layout.Ensure().has_value());
    versionDir = layout.VersionsDir + "/7-1.0";
    ::mkdir(versionDir.c_str(), 0755);
    manifest.Channel = "stable";
    manifest.Version = "1.0";
    manifest.Sequence = 7;
    // Only the launcher's name is set, so the jar of the launch comes from it:
    // versionDir/launcher.jar.
    manifest.Launcher.Name = "launcher.jar";
  }

  TempDir dir;
  paths::Layout layout;
  std::string versionDir;
  models::Manifest manifest;
};

TEST_F(StartLauncherTest, StartsTheVersionAndConfirmsItFromItsOwnLog) {
  // The echoed line reaches the launcher's log through redirected output, and exec keeps the
  // recorded pid valid for the sleeper.
  auto java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"),
                                         "echo 'Launcher started in 0.2 s'; exec sleep 30");
  base::CapturingLogger log;

  auto r = StartLauncher(
      log.logger, layout,
      {.JavaPath = java.path, .VersionDir = versionDir, .Manifest = manifest, .LauncherArgs = {"--x", ""}},
      {.Limit = 20s, .Tick = 50ms});
  ASSERT_THAT(r, IsOk());

  // The log's name is known only from this message, so the test takes it from there. It carries
  // milliseconds, as in launcher-20240102-030405.678.log.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      *log.text, m, std::regex("launcher output log: (.*/launcher-\\d{8}-\\d{6}\\.\\d{3}\\.log)\n")))
      << *log.text;
  std::string logPath = m[1];
  EXPECT_EQ(paths::Dir(logPath), layout.LogsDir);
  EXPECT_TRUE(base::Contains(testsupport::read_file(logPath), "Launcher started in 0.2 s"));
  // Arguments are joined with single spaces, so the empty last one shows up as the space before
  // the newline.
  EXPECT_TRUE(
      base::Contains(*log.text, " launch: " + java.path + " -jar " + versionDir + "/launcher.jar --x \n"))
      << *log.text;

  // The logged pid is the launcher, which leads a session of its own.
  ASSERT_TRUE(std::regex_search(*log.text, m, std::regex("launcher started with pid (\\d+)\n"))) << *log.text;
  pid_t pid = std::stoi(m[1]);
  // A session leader's session id equals its own pid, which is what the script recorded.
  EXPECT_EQ(java.record("sid"), std::to_string(pid) + "\n");
  EXPECT_NE(::getsid(pid), ::getsid(0));

  EXPECT_EQ(java.args(), (std::vector<std::string>{"-jar", versionDir + "/launcher.jar", "--x", ""}));
  EXPECT_EQ(testsupport::read_file(versionDir + "/manifest.json"), models::Encode(manifest));
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
}

TEST_F(StartLauncherTest, WritesAMissingManifestEvenWhenTheStartFailsAndNeverRewritesOne) {
  // Nothing creates this file, so the start itself fails, after the manifest has been dealt with.
  const std::string missingJava = dir.join("rt/bin/java");
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing manifest" : "no manifest");
    std::string manifestPath = versionDir + "/manifest.json";
    ::unlink(manifestPath.c_str());
    // The content differs from the encoded manifest, so a rewrite would show.
    if (existing) testsupport::write_file(manifestPath, "{\"version\": \"0.9\"}");
    base::CapturingLogger log;

    auto r = StartLauncher(log.logger, layout,
                           {.JavaPath = missingJava, .VersionDir = versionDir, .Manifest = manifest},
                           {.Limit = 20s, .Tick = 50ms});
    EXPECT_THAT(r, HasMessage("fork/exec " + missingJava + ": No such file or directory"));
    EXPECT_THAT(r, ErrorIs(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(base::Contains(*log.text, "launcher started with pid")) << *log.text;

    EXPECT_EQ(testsupport::read_file(manifestPath),
              existing ? "{\"version\": \"0.9\"}" : models::Encode(manifest));
  }
}

TEST_F(StartLauncherTest, ALauncherThatFailsIsReportedWithItsExitStatus) {
  auto java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"),
                                         "echo 'Error: no main manifest attribute'; exit 1");
  base::CapturingLogger log;
  auto r = StartLauncher(log.logger, layout,
                         {.JavaPath = java.path, .VersionDir = versionDir, .Manifest = manifest},
                         {.Limit = 20s, .Tick = 50ms});
  // The echoed error goes to the log but matches no marker, so the exit status decides.
  EXPECT_THAT(r, HasMessage("launcher exited before startup confirmation: exit status 1"));
}

}  // namespace
}  // namespace launcher
