#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/tempdir.h"

namespace base {
namespace {

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  auto r = RunCapture("/bin/sh", {"-c", "printf 'out put'; exit 3"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->output, "out put");
  EXPECT_FALSE(r->status.Success());
  EXPECT_EQ(r->status.Text(), "exit status 3");
}

TEST(ProcessTest, SignalTextsAreLowerCaseNames) {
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
  p->CloseInput();
  ASSERT_TRUE(p->Wait()->Success());
  EXPECT_EQ(testsupport::read_file(dir.join("got")), "# one\n25\n");

  // A reader that has gone away: the write fails, the process lives on.
  ::signal(SIGPIPE, SIG_DFL);
  SpawnOptions gone;
  gone.program = "/bin/true";
  gone.input = SpawnOptions::Input::Pipe;
  auto q = Process::Spawn(gone);
  ASSERT_TRUE(q.has_value());
  ASSERT_TRUE(q->Wait().has_value());
  auto w = q->WriteInput(std::string(1 << 16, 'x'));
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(Is(w.error(), std::errc::broken_pipe));
}

TEST(ProcessTest, MissingProgramsAreNotFoundErrors) {
  auto r = LookPath("no-such-program-qm");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(Find<ProgramNotFound>(r.error()), nullptr);
  EXPECT_TRUE(Is(r.error(), std::errc::no_such_file_or_directory));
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
  EXPECT_EQ(out, dir.path() + "\nyes\n" + std::to_string(p->Pid()) + "\n");
}

}  // namespace
}  // namespace base
