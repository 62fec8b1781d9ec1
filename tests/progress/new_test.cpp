/*
 * Checks which reporter New chooses from the display variables and the installed programs. The
 * choice is judged from outside: the reporter is started and closed, and the log of the fake
 * desktop tells which program was called and with what arguments and input.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "progress/reporter.h"

namespace progress {
namespace {

using progresstest::FakeDesktop;
using Strings = std::vector<std::string>;

TEST(NewTest, PicksTheFirstDialogProgramWhenADisplayIsAvailable) {
  struct Case {
    std::string name;
    // nullopt leaves the variable unset, while "" sets it to nothing; both count as no display.
    std::optional<std::string> display, wayland;
    Strings installed;
    Strings calls;  // empty: the terminal reporter
  } cases[] = {
      {"zenity first", ":1", std::nullopt, {"yad", "qarma", "zenity"}, {"zenity"}},
      {"then qarma, on Wayland", "", "wayland-0", {"yad", "qarma"}, {"qarma"}},
      {"then yad", ":1", "", {"yad"}, {"yad"}},
      {"no progress program", ":1", "wayland-0", {"xmessage", "notify-send"}, {}},
      {"kdialog without qdbus", ":1", std::nullopt, {"kdialog", "xmessage"}, {}},
      {"no display", "", std::nullopt, {"zenity", "qarma", "yad"}, {}},
      {"no display at all", std::nullopt, std::nullopt, {"zenity"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    // The display and the programs are set up before New, so that its choice can see them.
    desktop.setDisplay(c.display, c.wayland);
    for (const std::string& name : c.installed) desktop.install(name);
    std::shared_ptr<Reporter> reporter = New({});
    reporter->Start();
    reporter->Close();
    EXPECT_EQ(desktop.calls(), c.calls);
    if (!c.calls.empty()) {
      // The window texts were given their defaults.
      Strings args = desktop.args(c.calls[0]);
      // Stops the test before the fixed positions and the ranges of up to 11 arguments are read.
      ASSERT_GE(args.size(), 11u);
      EXPECT_EQ(Strings(args.begin(), args.begin() + 3),
                (Strings{"--progress", "--title", "Quellmarch Launcher Updater"}));
      EXPECT_EQ(args[4], "Подготовка обновления Quellmarch...");
      // For yad only the title and text positions are compared; zenity and qarma share the whole
      // list.
      if (c.calls[0] != "yad") {
        EXPECT_EQ(Strings(args.begin(), args.begin() + 11),
                  (Strings{"--progress", "--title", "Quellmarch Launcher Updater", "--text",
                           "Подготовка обновления Quellmarch...", "--percentage", "0", "--width", "560",
                           "--no-cancel", "--auto-close"}));
      }
      // No status was sent in between, so the closing 100 is the whole input; with "--auto-close"
      // it ends the dialog.
      EXPECT_EQ(desktop.input(c.calls[0]), "100\n");
    }
  }
}

// The counterpart of the "kdialog without qdbus" case above: both programs are needed for the bar.
TEST(NewTest, KDialogWithQdbusShowsItsProgressBar) {
  FakeDesktop desktop;
  desktop.install("kdialog", progresstest::measured::kdialogProgressbar());
  desktop.install("qdbus", progresstest::measured::qdbus());
  std::shared_ptr<Reporter> reporter = New({});
  reporter->Start();
  reporter->Close();
  EXPECT_EQ(desktop.calls(), (Strings{"kdialog", "qdbus"}));
  EXPECT_EQ(desktop.args("kdialog"),
            (Strings{"--title", "Quellmarch Launcher Updater", "--icon", "quellmarch-updater",
                     "--progressbar", "<qt>Подготовка обновления Quellmarch...</qt>", "100"}));
  // The initial status is already in kdialog's arguments, so Start sends no label and closing is
  // the only D-Bus call.
  EXPECT_EQ(desktop.logText("qdbus"), "close\n");
}

}  // namespace
}  // namespace progress
