#include "progress/dialog_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "fake_desktop.h"
#include "progress/texts.h"

namespace progress {
namespace {

using testing::answers;
using testing::FakeDesktop;
using Strings = std::vector<std::string>;

const WindowOptions kOptions =
    normalizeWindowOptions({.Title = "Quellmarch", .InitialStatus = "Подготовка...", .CloseText = "Close"});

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
  f.reporter.Indeterminate("Проверка\nобновлений");
  f.reporter.Progress("Загрузка", 50, 200);
  f.reporter.Indeterminate("Распаковка");
  f.reporter.Status("Готово");
  f.reporter.Close();
  f.reporter.Close();
  EXPECT_EQ(f.desktop.calls(), Strings{"zenity"});
  EXPECT_EQ(f.desktop.args("zenity"),
            (Strings{"--progress", "--title", "Quellmarch", "--text", "Подготовка...", "--percentage", "0",
                     "--width", "560", "--no-cancel", "--auto-close"}));
  EXPECT_EQ(f.desktop.input("zenity"),
            "# Проверка обновлений\n# Загрузка\n25\n# Распаковка\n# Готово\n100\n");
  EXPECT_EQ(f.desktop.errorText(), "");
  // After Close the statuses have nowhere else to go.
  f.reporter.Indeterminate("после");
  EXPECT_EQ(f.desktop.errorText(), "после\n");
}

TEST(DialogReporterTest, PercentageIsZeroUnlessBothCountsArePositive) {
  struct Case {
    int64_t completed, total;
    std::string line;
  } cases[] = {
      {50, 200, "25"}, {0, 200, "0"}, {300, 200, "100"}, {50, 0, "0"},
      {-5, 200, "0"},  {1, 3, "33"},  {5, -1, "0"},
  };
  Fixture f;
  f.desktop.install("zenity");
  f.reporter.Start();
  std::string want;
  for (const Case& c : cases) {
    f.reporter.Progress("t", c.completed, c.total);
    want += "# t\n" + c.line + "\n";
  }
  f.reporter.Close();
  EXPECT_EQ(f.desktop.input("zenity"), want + "100\n");
}

TEST(DialogReporterTest, ADialogThatEndedSendsStatusesToTheFallback) {
  Fixture f;
  // The dialog lets go of its input and exits right away.
  f.desktop.install("zenity", {.progress = "exec 0<&-; : > \"$log/gone\"; exit 0"});
  ::signal(SIGPIPE, SIG_DFL);  // a write to the dead dialog must not end the process
  f.reporter.Start();
  ASSERT_TRUE(f.desktop.waitForLog("gone"));
  f.reporter.Indeterminate("a");
  f.reporter.Progress("b\nc", 1, 2);
  f.reporter.Progress("e", 5, 0);
  f.reporter.Close();
  f.reporter.Indeterminate("d");
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(f.desktop.errorText(), "a\nb c (50%)\ne\nd\n");
}

TEST(DialogReporterTest, AFailedStartFallsBackAndFailureStillAsksWithTheSameProgram) {
  Fixture f;  // zenity is not there yet
  f.reporter.Start();
  f.reporter.Indeterminate("Загрузка");
  f.reporter.Progress("Загрузка", 1, 4);
  EXPECT_EQ(f.desktop.errorText(), "Подготовка...\nЗагрузка\nЗагрузка (25%)\n");

  f.desktop.install("zenity", answers("", 0));
  EXPECT_EQ(f.reporter.Failure("Boom", "", {{.Label = "Launch", .Action = "launch_existing"}}),
            "launch_existing");
  EXPECT_EQ(f.desktop.calls(), Strings{"zenity"});
  EXPECT_EQ(f.desktop.args("zenity").front(), "--question");
}

TEST(DialogReporterTest, FailureEndsTheProgressWindowBeforeAsking) {
  Fixture f;
  f.desktop.install("zenity", answers("", 1));
  f.reporter.Start();
  f.reporter.Indeterminate("Загрузка");
  EXPECT_EQ(f.reporter.Failure("Boom", "why", {}), "");
  EXPECT_EQ(f.desktop.calls(), (Strings{"zenity", "zenity"}));
  EXPECT_EQ(f.desktop.args("zenity", 1).front(), "--progress");
  EXPECT_EQ(f.desktop.input("zenity", 1), "# Загрузка\n100\n");
  EXPECT_EQ(f.desktop.args("zenity", 2),
            (Strings{"--question", "--title", "Quellmarch", "--text", "Boom\n\nwhy", "--width", "620",
                     "--ok-label", "Close", "--cancel-label", "Close"}));
  f.reporter.Close();  // nothing left to end
  EXPECT_EQ(f.desktop.calls().size(), 2u);
  EXPECT_EQ(f.desktop.errorText(), "");
}

}  // namespace
}  // namespace progress
