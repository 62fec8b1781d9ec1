/*
 * Runs real child programs through Process, RunCapture and LookPath, and checks their output,
 * their status texts and above all that no child stays behind as a zombie. A Process owns its
 * child: after Wait the status has been taken, and a Process dropped or assigned over without Wait
 * must still get its child reaped. The tests watch this from outside through the process table.
 * The last test runs the signal-based reaper in a forked copy of the test, since a SIGCHLD handler
 * applies to the whole process.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/reaper.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;

// A child that runs until its input is closed.
Process spawnCat() {
  // The pipe on the input is the handle on its life: cat reads until end of file, so it runs until
  // the writing end is closed, by CloseInput or by letting the Process go.
  SpawnOptions o;
  o.program = "/bin/cat";
  o.input = SpawnOptions::Input::Pipe;
  o.output = SpawnOptions::Output::Null;
  auto p = Process::Spawn(o);
  if (!p) ADD_FAILURE() << p.error().Message();
  return std::move(*p);
}

// A zombie still has its /proc entry, so false means that the child has been reaped, not merely
// that it has ended.
bool inProcessTable(pid_t pid) { return testsupport::exists("/proc/" + std::to_string(pid)); }

// True once pid is gone from the process table: ended and reaped. The limit only keeps a
// failing test from hanging.
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (!inProcessTable(pid)) return true;
  return false;
}

// Blocks until pid has ended, leaving it unreaped (a zombie).
void awaitEnd(pid_t pid) {
  siginfo_t info;
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  auto r = RunCapture("/bin/sh", {"-c", "printf 'out put'; exit 3"});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->output, "out put");
  EXPECT_FALSE(r->status.Success());
  EXPECT_EQ(r->status.Text(), "exit status 3");
}

TEST(ProcessTest, SignalTextsAreLowerCaseNames) {
  // $$ is the shell's own process id, so the shell ends by a signal and has no exit status.
  auto r = RunCapture("/bin/sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status.Text(), "signal: killed");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(SignalName(SIGABRT), "aborted");
}

TEST(ProcessTest, FeedsInputThroughAPipeAndAClosedPipeIsAnErrorValue) {
  testsupport::TempDir dir;
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "cat > " + dir.join("got")};
  o.input = SpawnOptions::Input::Pipe;
  auto p = Process::Spawn(o);
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->WriteInput("# one\n25\n").has_value());
  // Must come before Wait: cat in the child ends only at end of input, and Wait would otherwise
  // block forever.
  p->CloseInput();
  ASSERT_TRUE(p->Wait()->Success());
  EXPECT_EQ(testsupport::read_file(dir.join("got")), "# one\n25\n");

  // A reader that has gone away: the write fails, the process lives on.
  ::signal(SIGPIPE, SIG_DFL);
  // SIGPIPE now has its default action, which ends a process that writes to a pipe without a
  // reader. The test gets past the write only if WriteInput keeps the signal from taking effect.
  SpawnOptions gone;
  gone.program = "/bin/true";
  gone.input = SpawnOptions::Input::Pipe;
  auto q = Process::Spawn(gone);
  ASSERT_TRUE(q.has_value());
  // Waiting first makes sure that the reader is gone before the write; otherwise the data might
  // still fit into the pipe and the write succeed.
  ASSERT_TRUE(q->Wait().has_value());
  auto w = q->WriteInput(std::string(1 << 16, 'x'));
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_THAT(w, ErrorIs(std::errc::broken_pipe));
}

TEST(ProcessTest, MissingProgramsAreNotFoundErrors) {
  auto r = LookPath("no-such-program-qm");
  EXPECT_THAT(r, HasMessage("exec: \"no-such-program-qm\": executable file not found in $PATH"));
  EXPECT_THAT(r, ErrorIs(std::errc::no_such_file_or_directory));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(Find<ProgramNotFound>(r.error()), nullptr);
  EXPECT_TRUE(LookPath("sh")->ends_with("/sh"));
}

TEST(ProcessTest, NewSessionWorkingDirectoryAndEnvironment) {
  testsupport::TempDir dir;
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "pwd; echo \"$QM_X\"; ps -o sid= -p $$ | tr -d ' '"};
  o.dir = dir.path();
  o.env = std::vector<std::string>{"QM_X=yes", "PATH=/usr/bin:/bin"};
  o.new_session = true;
  o.output = SpawnOptions::Output::Capture;
  auto p = Process::Spawn(o);
  ASSERT_TRUE(p.has_value());
  std::string out = *p->ReadOutput();
  ASSERT_TRUE(p->Wait()->Success());
  // The leader of a new session has its own process id as session id, so the last line printed by
  // ps must equal Pid(). tr removes the padding that ps puts in front of the number.
  EXPECT_EQ(out, dir.path() + "\nyes\n" + std::to_string(p->Pid()) + "\n");
}

TEST(ProcessTest, MoveAssignmentLetsTheOldChildGoAndKeepsTheNewOne) {
  Process target = spawnCat();
  pid_t old = target.Pid();
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "printf moved; exit 4"};
  o.output = SpawnOptions::Output::Capture;
  auto source = Process::Spawn(o);
  ASSERT_THAT(source, IsOk());
  pid_t moved = source->Pid();

  target = std::move(*source);
  // The old child's input is closed, so it ends, and it is reaped.
  EXPECT_TRUE(reapedWithin(old, 10s)) << "old child left running or a zombie";
  EXPECT_EQ(target.Pid(), moved);
  EXPECT_EQ(*target.ReadOutput(), "moved");
  EXPECT_EQ(target.Wait()->Text(), "exit status 4");
  EXPECT_EQ(source->Pid(), -1);
  EXPECT_THAT(source->Wait(), HasMessage("wait: process already waited for"));

  // A move onto itself. An assignment that let its old child go before taking over the new one
  // would lose the very process it should keep.
  Process& same = target;
  target = std::move(same);
  EXPECT_EQ(target.Pid(), moved) << "assignment to itself keeps the process";
}

TEST(ProcessTest, DroppedChildIsReapedAtOnceWhenEndedAndLaterWhenRunning) {
  pid_t ended;
  {
    SpawnOptions o;
    o.program = "/bin/true";
    auto p = Process::Spawn(o);
    ASSERT_THAT(p, IsOk());
    ended = p->Pid();
    // Without this wait, /bin/true might still be running when p is destroyed, and the immediate
    // check after the block would depend on timing.
    awaitEnd(ended);
    ASSERT_TRUE(inProcessTable(ended));
  }
  EXPECT_FALSE(inProcessTable(ended)) << "an ended child is reaped by the destructor itself";

  pid_t running;
  {
    // cat is still running when p is destroyed, so it cannot be reaped on the spot; it ends once
    // its input is closed and is reaped some time after, hence the polling.
    Process p = spawnCat();
    running = p.Pid();
  }
  EXPECT_TRUE(reapedWithin(running, 10s)) << "zombie left behind";
}

// The fallback for when no thread can be started. Its handler is process-wide, so it is
// tried in a child of the test, which reports by its exit status.
TEST(ReaperTest, OnSignalReapsOnlyTheChildrenHandedToItAndPassesTheSignalOn) {
  // Static, so that the handler, a lambda without captures, can reach it; atomic, because a signal
  // handler changes it while normal code reads it. The count that matters is the one in the forked
  // child.
  static std::atomic<int> earlierHandlerCalls = 0;
  pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // Installed before reapOnSignal, so that it is the earlier handler to which the signal must be
    // passed on.
    struct sigaction earlier{};
    earlier.sa_handler = [](int) { ++earlierHandlerCalls; };
    sigemptyset(&earlier.sa_mask);
    earlier.sa_flags = SA_RESTART;
    ::sigaction(SIGCHLD, &earlier, nullptr);

    Process orphan = spawnCat();
    pid_t pid = orphan.Pid();
    reapOnSignal(pid);
    if (!inProcessTable(pid)) ::_exit(10);  // a running child stays

    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "exit 7"};
    auto owned = Process::Spawn(o);
    if (!owned) ::_exit(11);
    siginfo_t info;
    // WNOWAIT leaves the ended child as a zombie with its status untaken. When the orphan ends
    // next, both are ready to be reaped, and a handler that waited for just any child would take
    // the exit status 7 as well.
    if (::waitid(P_PID, static_cast<id_t>(owned->Pid()), &info, WEXITED | WNOWAIT) != 0) ::_exit(15);
    orphan.CloseInput();
    if (!reapedWithin(pid, 10s)) ::_exit(12);
    auto status = owned->Wait();
    if (!status || status->Text() != "exit status 7") ::_exit(13);  // the status was taken
    if (earlierHandlerCalls.load() == 0) ::_exit(14);
    ::_exit(0);  // no destructors: nobody but the handler waits for the orphan
  }
  int status = 0;
  // Failures in the child cannot reach the test framework here, so each check there has its own
  // exit code, listed in the message below.
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 running child reaped, 11 spawn failed, 12 orphan not reaped, "
                                       "13 an owned child's status taken, 14 earlier handler not called, "
                                       "15 waitid failed";
}

}  // namespace
}  // namespace base
