/*
 * Drives KDialogReporter against fake kdialog and qdbus programs and checks what reached them. The
 * reporter tests build a Fixture, call Start, statuses, Failure and Close in the order a run
 * would, then compare the recorded arguments, the logs and the error output that the fallback
 * reporter writes to. The bar is stood for by a real process, so a test can read its pid, kill it
 * and wait for it to end. The last test checks processEnded, on which the wait for that process
 * rests.
 */
#include "progress/kdialog_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_desktop.h"
#include "progress/texts.h"

namespace progress {
namespace {

namespace measured = progresstest::measured;
using progresstest::answers;
using progresstest::FakeDesktop;
using Strings = std::vector<std::string>;

// Shared by the reporter and its fallback, so both show the same texts; fields not set here get
// the defaults.
const WindowOptions kOptions =
    normalizeWindowOptions({.Title = "Quellmarch", .InitialStatus = "Подготовка...", .CloseText = "Close"});

struct Fixture {
  Fixture()
      : fallback(std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput())),
        reporter(kOptions, desktop.programPath("kdialog"), desktop.programPath("qdbus"), fallback) {
    // Installed after the reporter is built and before Start runs them, so a test can still
    // replace either one.
    desktop.install("kdialog", measured::kdialogProgressbar());
    desktop.install("qdbus", measured::qdbus());
  }
  // The helper process that stands for the bar's window.
  pid_t helper() {
    // The pid is known only once the helper has logged it; -1 means that it never did.
    if (!desktop.waitForLog("helper")) return -1;
    return std::stoi(desktop.logText("helper"));
  }
  // Declaration order matters: the desktop supplies the error output and program paths used to
  // build the two members below it, and it is destroyed after them.
  FakeDesktop desktop;
  std::shared_ptr<LinuxFallbackReporter> fallback;
  KDialogReporter reporter;
};

TEST(KDialogReporterTest, SetsLabelAndValueOverDBusAndClosesWithoutHundred) {
  Fixture f;
  f.reporter.Start();
  f.reporter.Indeterminate("Проверка\nобновлений & <b>");
  f.reporter.Progress("Загрузка", 50, 200);
  f.reporter.Progress("Загрузка", 200, 200);
  f.reporter.Progress("Размер неизвестен", 5, 0);
  // Read before Close, because the pid is needed afterwards to see that the process ended.
  pid_t helper = f.helper();
  f.reporter.Close();
  // The second Close must add nothing: the log below holds a single "close".
  f.reporter.Close();
  EXPECT_EQ(f.desktop.args("kdialog"), (Strings{"--title", "Quellmarch", "--icon", "quellmarch-updater",
                                                "--progressbar", "<qt>Подготовка...</qt>", "100"}));
  EXPECT_EQ(f.desktop.args("qdbus").at(0), "org.kde.kdialog-" + std::to_string(helper));
  EXPECT_EQ(f.desktop.args("qdbus").at(1), "/ProgressDialog");
  // 50 of 200 gives 25. 200 of 200 would be 100 but is sent as 99, and a total of 0 gives 0. In
  // the labels a newline becomes a space before the markup characters are escaped.
  EXPECT_EQ(f.desktop.logText("qdbus"),
            "setLabelText|<qt>Проверка обновлений &amp; &lt;b&gt;</qt>\n"
            "setLabelText|<qt>Загрузка</qt>\nSet||value|25\n"
            "setLabelText|<qt>Загрузка</qt>\nSet||value|99\n"
            "setLabelText|<qt>Размер неизвестен</qt>\nSet||value|0\n"
            "close\n");
  bool ended = false;  // the helper was sent SIGTERM by the close call
  for (int i = 0; i < 1000 && !(ended = processEnded(helper)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  EXPECT_EQ(f.desktop.errorText(), "");
  // After Close there is no bar to update, so a status goes to the error output.
  f.reporter.Indeterminate("после");
  EXPECT_EQ(f.desktop.errorText(), "после\n");
}

TEST(KDialogReporterTest, WithoutAReferenceTheTerminalTakesOver) {
  Fixture f;
  // Replaces the fixture's kdialog with one that prints no D-Bus reference and exits with 1.
  f.desktop.install("kdialog", answers("", 1));
  f.reporter.Start();
  f.reporter.Progress("Загрузка", 1, 4);
  f.reporter.Close();
  EXPECT_EQ(f.desktop.errorText(), "Подготовка...\nЗагрузка (25%)\n");
  // Without a reference qdbus has nothing to address, so it is not called.
  EXPECT_EQ(f.desktop.calls(), Strings{"kdialog"});
}

TEST(KDialogReporterTest, ClosingTheBarCallsTheHandlerOnceAndStatusesGoToTheTerminal) {
  Fixture f;
  // Atomic because the handler runs on another thread while this one only polls.
  std::atomic<int> calls{0};
  f.reporter.OnWindowClosed([&calls] { calls.fetch_add(1); });
  f.reporter.Start();
  pid_t helper = f.helper();
  // Must hold before the kill: a pid of -1 would signal every process this user may signal.
  ASSERT_GT(helper, 0);
  ::kill(helper, SIGTERM);  // the player pressed Cancel or closed the window
  for (int i = 0; i < 1000 && calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls.load(), 1);
  f.reporter.Indeterminate("Загрузка");
  f.reporter.Close();
  EXPECT_EQ(calls.load(), 1);
  // Only the status sent after the bar went is printed; the initial one was shown in the bar.
  EXPECT_EQ(f.desktop.errorText(), "Загрузка\n");
  EXPECT_EQ(f.desktop.logText("qdbus"), "") << "no call goes to a bar that is gone";
}

TEST(KDialogReporterTest, CloseAndFailureNeverCallTheHandler) {
  for (bool failure : {false, true}) {
    SCOPED_TRACE(failure);
    Fixture f;
    f.desktop.install("xmessage", measured::xmessageButton(0));
    std::atomic<int> calls{0};
    f.reporter.OnWindowClosed([&calls] { calls.fetch_add(1); });
    f.reporter.Start();
    f.reporter.Indeterminate("Загрузка");
    if (failure) {
      // The failure goes through the kdialog menu, which the fake answers as an unknown call.
      EXPECT_EQ(f.reporter.Failure("Boom", "", {{.Label = "Launch", .Action = "launch_existing"}}), "");
    }
    f.reporter.Close();
    // Long enough for the watcher to have seen the helper go.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(calls.load(), 0);
    if (failure) {
      // The bar was kdialog's first call, so the menu is its second; "--menu" follows "--title"
      // and its value.
      EXPECT_EQ(f.desktop.args("kdialog", 2).at(2), "--menu");
    }
  }
}

TEST(ProcessEndedTest, ARunningProcessIsNotEndedAndAReapedOneIs) {
  EXPECT_FALSE(processEnded(::getpid()));
  pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (child == 0) ::_exit(0);
  // Before it is reaped the child is a zombie: ended.
  bool ended = false;
  for (int i = 0; i < 1000 && !(ended = processEnded(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  int status;
  ::waitpid(child, &status, 0);
  // Once reaped, the pid names no process at all, which also counts as ended.
  EXPECT_TRUE(processEnded(child));
}

}  // namespace
}  // namespace progress
