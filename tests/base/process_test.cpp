#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/tempdir.h"

namespace base {
namespace {

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  auto r = run_capture("/bin/sh", {"-c", "printf 'out put'; exit 3"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->output, "out put");
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->status.text(), "exit status 3");
}

TEST(ProcessTest, SignalTextsAreLowerCaseNames) {
  auto r = run_capture("/bin/sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status.text(), "signal: killed");
  EXPECT_EQ(signal_name(SIGTERM), "terminated");
  EXPECT_EQ(signal_name(SIGSEGV), "segmentation fault");
  EXPECT_EQ(signal_name(SIGABRT), "aborted");
}

TEST(ProcessTest, FeedsInputThroughAPipeAndAClosedPipeIsAnErrorValue) {
  testsupport::TempDir dir;
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "cat > " + dir.join("got")};
  o.input = SpawnOptions::Input::Pipe;
  auto p = Process::spawn(o);
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->write_input("# one\n25\n").has_value());
  p->close_input();
  ASSERT_TRUE(p->wait()->success());
  EXPECT_EQ(testsupport::read_file(dir.join("got")), "# one\n25\n");

  // A reader that has gone away: the write fails, the process lives on.
  ::signal(SIGPIPE, SIG_DFL);
  SpawnOptions gone;
  gone.program = "/bin/true";
  gone.input = SpawnOptions::Input::Pipe;
  auto q = Process::spawn(gone);
  ASSERT_TRUE(q.has_value());
  ASSERT_TRUE(q->wait().has_value());
  auto w = q->write_input(std::string(1 << 16, 'x'));
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(is(w.error(), std::errc::broken_pipe));
}

TEST(ProcessTest, MissingProgramsAreNotFoundErrors) {
  auto r = look_path("no-such-program-qm");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(find<ProgramNotFound>(r.error()), nullptr);
  EXPECT_TRUE(is(r.error(), std::errc::no_such_file_or_directory));
  EXPECT_TRUE(look_path("sh")->ends_with("/sh"));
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
  auto p = Process::spawn(o);
  ASSERT_TRUE(p.has_value());
  std::string out = *p->read_output();
  ASSERT_TRUE(p->wait()->success());
  EXPECT_EQ(out, dir.path() + "\nyes\n" + std::to_string(p->pid()) + "\n");
}

}  // namespace
}  // namespace base
