/*
 * Checks how a failure is shown in a dialog and how the answer is read back. zenityFailureArgs
 * builds the arguments together with the links that got a button, and LinuxReporter::Failure runs
 * the program, maps its exit status and output to a link, and either returns the link's action or
 * opens its address. When the program gives no usable answer, the failure passes to
 * LinuxFallbackReporter, which writes it to the error output and tries kdialog, xmessage and
 * notify-send in turn. The fakes answer with a set output and status and record their calls, so
 * the tests see the order as well as the result.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "progress/dialog_reporter.h"
#include "progress/failure_dialogs.h"
#include "progress/texts.h"

namespace progress {
namespace {

namespace measured = progresstest::measured;
using progresstest::answers;
using progresstest::Behaviour;
using progresstest::FakeDesktop;
using Strings = std::vector<std::string>;

const WindowOptions kOptions = normalizeWindowOptions({.Title = "Updater", .CloseText = "Close"});

// With no usable link the OK button carries the closing text too, so both buttons read "Close". A
// link with a blank label, or with neither address nor action, gets no button.
TEST(ZenityFailureArgsTest, OKIsTheFirstLinkAndFurtherLinksAreExtraButtons) {
  // The expected list is this head, then the buttons of the case, then the added options; the
  // comparison covers the order.
  const Strings head = {"--question", "--title", "Updater", "--text", "Boom\n\nwhy", "--width", "620"};
  const Strings added = {"--no-markup", "--icon-name=dialog-error", "--window-icon=quellmarch-updater"};
  struct Case {
    std::string name;
    std::vector<Link> links;
    Strings tail;
    // The labels of the links the dialog returns, in button order. An answer is matched against
    // these and not against the links passed in.
    Strings kept;
  } cases[] = {
      {"no link", {{.Label = "Nothing"}}, {"--ok-label", "Close", "--cancel-label", "Close"}, {}},
      {"one link",
       {{.Label = "Launch", .Action = "launch_existing"}},
       {"--ok-label", "Launch", "--cancel-label", "Close"},
       {"Launch"}},
      {"three links and a blank label",
       {{.Label = "Launch", .Action = "launch_existing"},
        {.Label = " ", .URL = "https://blank.invalid/"},
        {.Label = "Site", .URL = "https://site.invalid/"},
        {.Label = "Forum", .URL = "https://forum.invalid/"}},
       {"--ok-label", "Launch", "--cancel-label", "Close", "--extra-button", "Site", "--extra-button",
        "Forum"},
       {"Launch", "Site", "Forum"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionDialog dialog = zenityFailureArgs(kOptions, "Boom\n\nwhy", c.links);
    Strings want = head;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    want.insert(want.end(), added.begin(), added.end());
    EXPECT_EQ(dialog.args, want);
    Strings kept;
    for (const Link& l : dialog.links) kept.push_back(l.Label);
    EXPECT_EQ(kept, c.kept);
  }
}

// The middle link has no label and is dropped, so "Site" is the second choice everywhere: exit
// status 11, or menu entry 2.
const std::vector<Link> kLinks = {
    {.Label = "Launch", .Action = "launch_existing"},
    {.Label = "", .Action = "hidden"},
    {.Label = "Site", .URL = "https://site.invalid/help"},
};

// OK takes the first link. A printed label is looked up among the links after the first, with exit
// status 0 as well as 1. So "Launch" printed as a label chooses nothing, and of two links both
// called "Same" the second one answers. A label that is not found counts as closing the dialog,
// not as a missing answer.
TEST(QuestionDialogTest, TheAnswerChoosesALinkOrNothing) {
  struct Case {
    std::string name;
    Behaviour zenity;
    std::vector<Link> links;
    std::string want;
    // Opening an address also returns "", so the result alone can't tell it from closing; the
    // opener's call does.
    bool opensURL;
  } cases[] = {
      {"cancel button, Escape or the window closed", measured::zenityCancel(), kLinks, "", false},
      {"OK button", measured::zenityOK(), kLinks, "launch_existing", false},
      {"extra button of zenity 3.44", measured::zenityExtraButton("Site"), kLinks, "", true},
      {"exit status 1 with an unknown label", answers("Elsewhere\n", 1), kLinks, "", false},
      {"exit status 1 with the OK button's label", answers("Launch\n", 1), kLinks, "", false},
      {"OK button without links", answers("\n", 0), {}, "", false},
      {"extra button with a URL, as older zenity answers", answers("Site\n", 0), kLinks, "", true},
      {"the first link's label is not an extra button", answers("Launch", 0), kLinks, "", false},
      {"unknown label", answers("Elsewhere", 0), kLinks, "", false},
      {"an extra button sharing the first label",
       answers("Same\n", 0),
       {{.Label = "Same", .Action = "first"}, {.Label = "Same", .Action = "second"}},
       "second",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.install("zenity", c.zenity);
    // Would answer with the first link if the failure were handed on, so a wrong fallback shows in
    // the result or in the calls.
    desktop.install("kdialog", answers("1", 0));
    desktop.install("xdg-open");
    auto fallback = std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput());
    LinuxReporter reporter(kOptions, desktop.programPath("zenity"), fallback);
    EXPECT_EQ(reporter.Failure("Boom", "why", c.links), c.want);
    if (c.opensURL) {
      // Failure doesn't wait for the opener, so its call may be recorded only after Failure has
      // returned.
      ASSERT_TRUE(desktop.waitForCall("xdg-open"));
      EXPECT_EQ(desktop.args("xdg-open"), Strings{"https://site.invalid/help"});
      EXPECT_EQ(desktop.calls(), (Strings{"zenity", "xdg-open"}));
    } else {
      EXPECT_EQ(desktop.calls(), Strings{"zenity"});
    }
    // The fallback writes each failure it gets to this output; empty means that it was not used.
    EXPECT_EQ(desktop.errorText(), "");
  }
}

// Status 5 comes with the valid label "Site", yet the label is ignored because the status is
// neither 0 nor 1. A killed program has no exit status at all.
TEST(QuestionDialogTest, NoAnswerHandsTheFailureToTheFallbackChain) {
  struct Case {
    std::string name;
    Behaviour zenity;
  } cases[] = {
      {"unexpected exit status", answers("Site", 5)},
      {"killed", {.answer = "kill -KILL $$"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.install("zenity", c.zenity);
    desktop.install("kdialog", answers("", 3));  // a kdialog that fails: xmessage follows
    // Link buttons of xmessage count up from 10, so 10 is "Launch" and gives "launch_existing"; 0
    // is the closing button.
    desktop.install("xmessage", answers("", 10));
    auto fallback = std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput());
    LinuxReporter reporter(kOptions, desktop.programPath("zenity"), fallback);
    EXPECT_EQ(reporter.Failure("Boom", "why", kLinks), "launch_existing");
    EXPECT_EQ(desktop.calls(), (Strings{"zenity", "kdialog", "xmessage"}));
    // Menu entries count from 1 and 0 closes. The text is rich text here, so each newline becomes
    // a <br>, while xmessage below gets it plain.
    EXPECT_EQ(desktop.args("kdialog"),
              (Strings{"--title", "Updater", "--menu", "<qt>Boom<br><br>why</qt>", "1", "Launch", "2", "Site",
                       "0", "Close", "--icon", "quellmarch-updater"}));
    EXPECT_EQ(desktop.args("xmessage"),
              (Strings{"-center", "-title", "Updater", "-buttons", "Launch:10,Site:11,Close:0", "Boom\n\nwhy",
                       "-xrm", "*international: true"}));
    // The terminal text lists only the link with an address, since an action can't be followed
    // from there.
    EXPECT_EQ(desktop.errorText(), "Boom\n\nwhy\nSite: https://site.invalid/help\n");
  }
}

TEST(QuestionDialogTest, TheFallbackChainEndsWithANotification) {
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 5));
  // "2" would be a valid menu entry, but the exit status 4 makes it no answer.
  desktop.install("kdialog", answers("2", 4));
  // The file exists and is executable, but running it fails because its interpreter is missing.
  // The chain must go on to the next program, and no xmessage call is recorded.
  testsupport::write_file(desktop.programPath("xmessage"), "#!/nonexistent/interpreter\n", 0755);
  desktop.install("notify-send");
  auto fallback = std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput());
  LinuxReporter reporter(kOptions, desktop.programPath("zenity"), fallback);
  // A notification offers no choice, so the result is empty.
  EXPECT_EQ(reporter.Failure("Boom", "", kLinks), "");
  EXPECT_EQ(desktop.calls(), (Strings{"zenity", "kdialog", "notify-send"}));
  EXPECT_EQ(desktop.args("notify-send"), (Strings{"--urgency=critical", "--expire-time=15000", "Updater",
                                                  "Boom", "--icon=quellmarch-updater"}));
}

TEST(QuestionDialogTest, AMissingDialogProgramFallsBack) {
  // zenity is not installed, so the path given to the reporter below names no program.
  FakeDesktop desktop;
  // The newline after the entry number must not spoil the match with entry 1.
  desktop.install("kdialog", answers("1\n", 0));
  auto fallback = std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput());
  LinuxReporter reporter(kOptions, desktop.programPath("zenity"), fallback);
  EXPECT_EQ(reporter.Failure("Boom", "", kLinks), "launch_existing");
  EXPECT_EQ(desktop.calls(), Strings{"kdialog"});
  // The failure is written out even though kdialog gave an answer.
  EXPECT_EQ(desktop.errorText(), "Boom\nSite: https://site.invalid/help\n");
}

// Links count up from 10 and the closing button is 1. With two links only 10 and 11 name one, so
// 12 is handed to the fallback, and so is 0, which no button was given.
TEST(YadFailureTest, EachButtonAnswersWithItsOwnExitStatus) {
  struct Case {
    std::string name;
    Behaviour yad;
    std::string want;
    Strings calls;
  } cases[] = {
      {"first link", measured::yadButton(10), "launch_existing", {"yad"}},
      {"second link opens its address", measured::yadButton(11), "", {"yad", "xdg-open"}},
      {"closing button", measured::yadButton(1), "", {"yad"}},
      {"Escape or the window closed", measured::yadWindowClosed(), "", {"yad"}},
      {"a status of no button", measured::yadButton(12), "", {"yad", "kdialog"}},
      {"OK of a yad that ignored the buttons", measured::yadButton(0), "", {"yad", "kdialog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.install("yad", c.yad);
    // A cancelled kdialog returns nothing, so the fallback cases differ from plain closing only in
    // the recorded calls.
    desktop.install("kdialog", measured::kdialogCancel());
    desktop.install("xdg-open");
    auto fallback = std::make_shared<LinuxFallbackReporter>(kOptions, desktop.errorOutput());
    LinuxReporter reporter(kOptions, desktop.programPath("yad"), fallback);
    EXPECT_EQ(reporter.Failure("Boom & <b>", "why", kLinks), c.want);
    if (c.calls.back() == "xdg-open") {
      ASSERT_TRUE(desktop.waitForCall("xdg-open"));
      EXPECT_EQ(desktop.args("xdg-open"), Strings{"https://site.invalid/help"});
    }
    EXPECT_EQ(desktop.calls(), c.calls);
    // The markup characters stay unescaped because "--no-markup" is passed.
    EXPECT_EQ(desktop.args("yad"),
              (Strings{"--title", "Updater", "--text", "Boom & <b>\n\nwhy", "--width", "620", "--no-markup",
                       "--image=dialog-error", "--window-icon=quellmarch-updater", "--button=Launch:10",
                       "--button=Site:11", "--button=Close:1"}));
  }
}

// The 100-letter word has no space to break at and stays whole on its own line. The words beside
// it move to lines of their own, and the spaces at the breaks are dropped.
TEST(ZenityFailureArgsTest, TheTextIsWrappedToAReadableWidth) {
  const std::string paragraph(100, 'x');
  QuestionDialog dialog = zenityFailureArgs(kOptions, "short line\n\nслово " + paragraph + " конец", {});
  // Index 4 is the value of "--text", after "--question", "--title" and the title.
  EXPECT_EQ(dialog.args.at(4), "short line\n\nслово\n" + paragraph + "\nконец");
}

}  // namespace
}  // namespace progress
