/*
 * Runs a LinuxReporter against fake zenity and yad scripts and compares the recorded command
 * lines, the lines fed to the progress window and the fallback's error text with exact
 * expectations. A Fixture ties the reporter to a script path, where the test installs the script
 * before Start or, to provoke a failed start, after it. While the dialog lives, statuses go to its
 * input; once it has ended or failed to start, they go through the shared LinuxFallbackReporter to
 * the error file. The recorded input is read after Close or Failure, because the script appends to
 * it while it reads.
 */
#include "progress/dialog_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>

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

const WindowOptions kOptions =
    normalizeWindowOptions({.Title = "Quellmarch", .InitialStatus = "Подготовка...", .CloseText = "Close"});

// Member order matters: the reporters are built from the desktop's error descriptor and program
// path, so the desktop must come first, and it is destroyed last, after both reporters that use
// its descriptor and files.
struct Fixture {
  explicit Fixture(const std::string& program = "zenity")
      : fallback(std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput())),
        reporter(kOptions, desktop.programPath(program), fallback) {}
  FakeDesktop desktop;
  std::shared_ptr<LinuxFallbackReporter> fallback;
  LinuxReporter reporter;
};

TEST(DialogReporterTest, FeedsStatusAndPercentageLinesAndClosesOnce) {
  Fixture f;
  f.desktop.install("zenity");
  f.reporter.Start();
  // The dialog reads its input line by line, so a newline inside a status has to arrive as a
  // space, or its second half would be a line of its own.
  f.reporter.Indeterminate("Проверка\nобновлений");
  f.reporter.Progress("Загрузка", 50, 200);
  f.reporter.Indeterminate("Распаковка");
  f.reporter.Status("Готово");
  f.reporter.Close();
  f.reporter.Close();
  EXPECT_EQ(f.desktop.calls(), Strings{"zenity"});
  EXPECT_EQ(f.desktop.args("zenity"),
            (Strings{"--progress", "--title", "Quellmarch", "--text", "Подготовка...", "--percentage", "0",
                     "--width", "560", "--no-cancel", "--auto-close", "--no-markup",
                     "--window-icon=quellmarch-updater"}));
  EXPECT_EQ(f.desktop.input("zenity"),
            "# Проверка обновлений\n# Загрузка\n25\n# Распаковка\n# Готово\n100\n");
  EXPECT_EQ(f.desktop.errorText(), "");
  // After Close the statuses have nowhere else to go.
  f.reporter.Indeterminate("после");
  EXPECT_EQ(f.desktop.errorText(), "после\n");
}

// zenity and yad close the window at the first "100": a stage that completes shows 99 until
// the run ends.
TEST(DialogReporterTest, PercentageIsZeroUnlessBothCountsArePositiveAndBelowHundredUntilClose) {
  // With both counts positive the value is completed * 100 / total, cut to a whole number and held
  // at 99: 1 of 3 gives 33, 199 of 200 gives 99 from 99.5, and 300 of 200 gives 99 instead of 150.
  // A zero or negative count on either side gives 0.
  struct Case {
    int64_t completed, total;
    std::string line;
  } cases[] = {
      {50, 200, "25"}, {0, 200, "0"},  {300, 200, "99"}, {200, 200, "99"}, {199, 200, "99"},
      {50, 0, "0"},    {-5, 200, "0"}, {1, 3, "33"},     {5, -1, "0"},
  };
  Fixture f;
  f.desktop.install("zenity");
  f.reporter.Start();
  std::string want;
  for (const Case& c : cases) {
    f.reporter.Progress("t", c.completed, c.total);
    want += "# t\n" + c.line + "\n";
  }
  // The window is still there to take the closing line.
  f.reporter.Indeterminate("last");
  f.reporter.Close();
  // The script exits at its first "100", so an early 100 would cut the recording short and the
  // later lines would be missing from this comparison.
  EXPECT_EQ(f.desktop.input("zenity"), want + "# last\n100\n");
  EXPECT_EQ(f.desktop.errorText(), "");
}

TEST(DialogReporterTest, ADialogThatEndedSendsStatusesToTheFallback) {
  Fixture f;
  // The dialog lets go of its input and exits right away.
  f.desktop.install("zenity", {.progress = "exec 0<&-; : > \"$log/gone\"; exit 0"});
  ::signal(SIGPIPE, SIG_DFL);  // a write to the dead dialog must not end the process
  f.reporter.Start();
  // The marker file is created after the script has closed its input, so from here on a status
  // finds no reader there.
  ASSERT_TRUE(f.desktop.waitForLog("gone"));
  f.reporter.Indeterminate("a");
  f.reporter.Progress("b\nc", 1, 2);
  f.reporter.Progress("e", 5, 0);
  f.reporter.Close();
  f.reporter.Indeterminate("d");
  ::signal(SIGPIPE, SIG_IGN);
  // The initial status is absent because the dialog did start. The fallback writes percentages in
  // its own form, 1 of 2 as "(50%)", and leaves them out for a total of 0.
  EXPECT_EQ(f.desktop.errorText(), "a\nb c (50%)\ne\nd\n");
}

TEST(DialogReporterTest, AFailedStartFallsBackAndFailureStillAsksWithTheSameProgram) {
  Fixture f;  // zenity is not there yet
  f.reporter.Start();
  f.reporter.Indeterminate("Загрузка");
  f.reporter.Progress("Загрузка", 1, 4);
  EXPECT_EQ(f.desktop.errorText(), "Подготовка...\nЗагрузка\nЗагрузка (25%)\n");

  // The script now appears at the path the reporter already holds. Exit status 0 is the question's
  // OK button, which stands for the one link given, so that link's action is returned.
  f.desktop.install("zenity", answers("", 0));
  EXPECT_EQ(f.reporter.Failure("Boom", "", {{.Label = "Launch", .Action = "launch_existing"}}),
            "launch_existing");
  EXPECT_EQ(f.desktop.calls(), Strings{"zenity"});
  EXPECT_EQ(f.desktop.args("zenity").front(), "--question");
}

TEST(DialogReporterTest, FailureEndsTheProgressWindowBeforeAsking) {
  Fixture f;
  // The script answers the question with status 1 but keeps the default progress behaviour, so
  // call 1 is the progress window and call 2 the question.
  f.desktop.install("zenity", answers("", 1));
  f.reporter.Start();
  f.reporter.Indeterminate("Загрузка");
  EXPECT_EQ(f.reporter.Failure("Boom", "why", {}), "");
  EXPECT_EQ(f.desktop.calls(), (Strings{"zenity", "zenity"}));
  EXPECT_EQ(f.desktop.args("zenity", 1).front(), "--progress");
  EXPECT_EQ(f.desktop.input("zenity", 1), "# Загрузка\n100\n");
  EXPECT_EQ(f.desktop.args("zenity", 2),
            (Strings{"--question", "--title", "Quellmarch", "--text", "Boom\n\nwhy", "--width", "620",
                     "--ok-label", "Close", "--cancel-label", "Close", "--no-markup",
                     "--icon-name=dialog-error", "--window-icon=quellmarch-updater"}));
  f.reporter.Close();  // nothing left to end
  EXPECT_EQ(f.desktop.calls().size(), 2u);
  EXPECT_EQ(f.desktop.errorText(), "");
}

TEST(DialogReporterTest, YadIsDrivenWithItsOwnCommandLines) {
  Fixture f("yad");
  // The links are numbered from 10 in the order given, so 11 is "Site". That link has an address
  // and no action: its page is opened with xdg-open and the answer is empty.
  f.desktop.install("yad", measured::yadButton(11));
  f.desktop.install("xdg-open");
  f.reporter.Start();
  // 10 of 10 would be 100, which closes the window, so 99 is sent. The markup characters go
  // through as they are, in keeping with --no-markup.
  f.reporter.Progress("Загрузка & <b>", 10, 10);
  std::string answer = f.reporter.Failure(
      "Boom", "",
      {{.Label = "Launch", .Action = "launch_existing"}, {.Label = "Site", .URL = "https://s.invalid/"}});
  EXPECT_EQ(answer, "");
  EXPECT_EQ(f.desktop.args("yad", 1),
            (Strings{"--progress", "--title", "Quellmarch", "--progress-text", "Подготовка...",
                     "--percentage", "0", "--width", "560", "--no-buttons", "--auto-close", "--no-markup",
                     "--window-icon=quellmarch-updater"}));
  EXPECT_EQ(f.desktop.input("yad", 1), "# Загрузка & <b>\n99\n100\n");
  EXPECT_EQ(f.desktop.args("yad", 2),
            (Strings{"--title", "Quellmarch", "--text", "Boom", "--width", "620", "--no-markup",
                     "--image=dialog-error", "--window-icon=quellmarch-updater", "--button=Launch:10",
                     "--button=Site:11", "--button=Close:1"}));
  ASSERT_TRUE(f.desktop.waitForCall("xdg-open"));
  EXPECT_EQ(f.desktop.args("xdg-open"), Strings{"https://s.invalid/"});
}

// Waits up to ten seconds for a flag set by another thread.
bool waitFor(const std::atomic<int>& flag, int want) {
  for (int i = 0; i < 1000 && flag.load() != want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load() == want;
}

TEST(DialogReporterTest, TheHandlerRunsOnceWhenThePlayerClosesTheWindowAndNeverForClose) {
  struct Case {
    std::string name;
    std::string program;
    progresstest::Behaviour behaviour;
    bool registerLate;  // the window is gone before the handler is registered
    int want;
  } cases[] = {
      {"zenity closed after the first status", "zenity", measured::progressClosedByPlayer(1, 1), false, 1},
      {"yad closed after the first status", "yad", measured::progressClosedByPlayer(1, 252), false, 1},
      {"registered after the window went", "zenity", measured::progressClosedByPlayer(0, 1), true, 1},
      {"ended by Close", "zenity", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.program);
    f.desktop.install(c.program, c.behaviour);
    std::atomic<int> calls{0};
    auto handler = [&calls] { calls.fetch_add(1); };
    if (!c.registerLate) f.reporter.OnWindowClosed(handler);
    f.reporter.Start();
    f.reporter.Indeterminate("first");
    if (c.registerLate) {
      // The statuses after the window went reach standard error.
      for (int i = 0; i < 1000 && f.desktop.errorText().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The text changes with every round because the fallback skips a repeated status. The loop
        // ends once a line lands on standard error, which shows that the reporter has noticed the
        // end of the window.
        f.reporter.Indeterminate("again " + std::to_string(i));
      }
      // A handler registered after the event must still get its one call.
      f.reporter.OnWindowClosed(handler);
    }
    if (c.want == 1) {
      ASSERT_TRUE(waitFor(calls, 1));
    }
    f.reporter.Indeterminate("after");
    f.reporter.Close();
    f.reporter.Close();
    EXPECT_EQ(calls.load(), c.want);
    if (c.want == 0) {
      EXPECT_EQ(f.desktop.input(c.program), "# first\n# after\n100\n");
    }
  }
}

TEST(DialogReporterTest, FailureDoesNotCountAsThePlayerClosingTheWindow) {
  Fixture f;
  // Status 1 goes to the question. The progress window ends with status 0 at the closing line sent
  // by Failure, and that end must not reach the handler.
  f.desktop.install("zenity", measured::zenityCancel());
  std::atomic<int> calls{0};
  f.reporter.OnWindowClosed([&calls] { calls.fetch_add(1); });
  f.reporter.Start();
  EXPECT_EQ(f.reporter.Failure("Boom", "", {}), "");
  f.reporter.Close();
  EXPECT_EQ(calls.load(), 0);
}

TEST(DialogReporterTest, TheHandlerMayCloseTheReporterItself) {
  Fixture f;
  f.desktop.install("zenity", measured::progressClosedByPlayer(0, 1));
  std::atomic<int> calls{0};
  f.reporter.OnWindowClosed([&] {
    f.reporter.Close();
    // Counted after Close has returned, so the wait below succeeds only if closing from inside the
    // handler doesn't block.
    calls.fetch_add(1);
  });
  f.reporter.Start();
  ASSERT_TRUE(waitFor(calls, 1));
  f.reporter.Indeterminate("after");
  EXPECT_EQ(f.desktop.errorText(), "after\n");
}

TEST(DialogReporterTest, ANoticeIsAnInfoBoxOfTheSameProgramAndAStandardErrorLine) {
  struct Case {
    std::string program;
    progresstest::Behaviour behaviour;
    Strings args;
    Strings calls;
  } cases[] = {
      {"zenity",
       measured::zenityOK(),
       {"--info", "--title", "Quellmarch", "--text", "Уже идёт & <обновление>", "--ok-label", "Close",
        "--no-markup", "--window-icon=quellmarch-updater"},
       {"zenity"}},
      {"yad",
       measured::yadWindowClosed(),
       {"--title", "Quellmarch", "--text", "Уже идёт & <обновление>", "--no-markup",
        "--image=dialog-information", "--window-icon=quellmarch-updater", "--button=Close:1"},
       {"yad"}},
      // A program that fails goes on to the fallback chain.
      {"zenity",
       answers("", 5),
       {"--info", "--title", "Quellmarch", "--text", "Уже идёт & <обновление>", "--ok-label", "Close",
        "--no-markup", "--window-icon=quellmarch-updater"},
       {"zenity", "notify-send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + std::to_string(c.calls.size()));
    Fixture f(c.program);
    f.desktop.install(c.program, c.behaviour);
    // Installed in every case, so the recorded calls also prove that a notice already shown
    // doesn't go on to the fallback chain.
    f.desktop.install("notify-send");
    f.reporter.Notice("Уже идёт & <обновление>");
    EXPECT_EQ(f.desktop.args(c.program), c.args);
    EXPECT_EQ(f.desktop.calls(), c.calls);
    EXPECT_EQ(f.desktop.errorText(), "Уже идёт & <обновление>\n");
    if (c.calls.size() > 1) {
      // notify-send gets the text escaped, since a notification body may be read as markup; the
      // dialogs get it raw along with --no-markup.
      EXPECT_EQ(f.desktop.args("notify-send"), (Strings{"--expire-time=15000", "--icon=quellmarch-updater",
                                                        "Quellmarch", "Уже идёт &amp; &lt;обновление&gt;"}));
    }
  }
}

}  // namespace
}  // namespace progress
