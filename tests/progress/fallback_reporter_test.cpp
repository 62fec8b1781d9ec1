/*
 * Tests LinuxFallbackReporter on its own: status lines written to a file descriptor, and failures
 * and notices shown by whichever dialog program works. The text of a failure or notice goes to
 * standard error in every case; with a display set, kdialog, xmessage and notify-send are tried in
 * that order until one counts as having shown it. The way a program ends decides whether it
 * counts. Table cases get a fresh FakeDesktop and reporter, because the reporter remembers its
 * last status and the desktop numbers its calls.
 */
#include "progress/fallback_reporter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/strings.h"
#include "fake_desktop.h"
#include "progress/texts.h"

namespace progress {
namespace {

namespace measured = progresstest::measured;
using progresstest::answers;
using progresstest::Behaviour;
using progresstest::FakeDesktop;
using Strings = std::vector<std::string>;

const WindowOptions kOptions = normalizeWindowOptions({.Title = "Updater", .CloseText = "Close"});

// A status is skipped if its text equals the last one written and it either has no percentage or
// falls in the same band, percent / 5 in whole numbers. 1, 3 and 4 are band 0, 5 and 9 band 1, 95
// and 99 band 19, and 100 has band 20 to itself. Going down counts too: 50 is band 10, 49 and 45
// are band 9, 44 is band 8.
TEST(FallbackReporterTest, RepeatedStatusesAreSkippedWithinABandOfFive) {
  struct Step {
    std::string text;
    // A negative value means that the status has no percentage.
    int64_t percent;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string want;
  } cases[] = {
      {"repeat without percentage, then the same text at 0%",
       {{"Проверка обновлений Quellmarch...", -1},
        {"Проверка обновлений Quellmarch...", -1},
        {"Проверка обновлений Quellmarch...", 0}},
       "Проверка обновлений Quellmarch...\nПроверка обновлений Quellmarch... (0%)\n"},
      {"bands of five and the band of 100",
       {{"d", 1}, {"d", 3}, {"d", 4}, {"d", 5}, {"d", 9}, {"d", 95}, {"d", 99}, {"d", 100}, {"d", 100}},
       "d (1%)\nd (5%)\nd (95%)\nd (100%)\n"},
      {"a percentage moving down to another band",
       {{"d", 50}, {"d", 49}, {"d", 45}, {"d", 44}},
       "d (50%)\nd (49%)\nd (44%)\n"},
      {"the same text without a percentage after one with it is skipped",
       {{"d", 50}, {"d", -1}},
       "d (50%)\n"},
      {"the same text with a percentage after one without it is written",
       {{"d", -1}, {"d", 3}, {"d", -1}},
       "d\nd (3%)\n"},
      {"another text is always written",
       {{"a", 1}, {"b", 1}, {"a", 1}, {"a", -1}, {"b", -1}},
       "a (1%)\nb (1%)\na (1%)\nb\n"},
      {"newlines are spaces, also when comparing",
       {{"a\nb\n", 10}, {"a b ", 12}, {"a b ", 15}},
       "a b  (10%)\na b  (15%)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    for (const Step& s : c.steps) reporter.writeStatus(s.text, s.percent);
    EXPECT_EQ(desktop.errorText(), c.want);
  }
}

TEST(FallbackReporterTest, ProgressTruncatesAndClampsAndHasNoPercentageWithoutATotal) {
  // Unlike the dialog's input, a written line may reach 100%, since there is no window for it to
  // close. A total of zero or less drops the percentage, while a negative count with a positive
  // total gives 0. The last case has counts too large for 32 bits: 2^40 of 2^41 is 50%.
  struct Case {
    int64_t completed, total;
    std::string want;
  } cases[] = {
      {1, 3, "t (33%)\n"},      {199, 200, "t (99%)\n"},
      {300, 200, "t (100%)\n"}, {-5, 200, "t (0%)\n"},
      {50, 0, "t\n"},           {50, -1, "t\n"},
      {0, 200, "t (0%)\n"},     {int64_t{1} << 40, int64_t{1} << 41, "t (50%)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.completed) + "/" + std::to_string(c.total));
    FakeDesktop desktop;
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    reporter.Progress("t", c.completed, c.total);
    EXPECT_EQ(desktop.errorText(), c.want);
  }
}

TEST(FallbackReporterTest, StartWritesTheInitialStatusAndCloseNothing) {
  FakeDesktop desktop;
  desktop.install("zenity");
  // Empty options make normalizeWindowOptions supply the initial status expected below.
  LinuxFallbackReporter reporter(normalizeWindowOptions({}), desktop.errorOutput());
  reporter.Start();
  reporter.Indeterminate("Загрузка");
  // Same text as the line before and no percentage, so nothing is written.
  reporter.Status("Загрузка");
  reporter.Close();
  reporter.Close();
  EXPECT_EQ(desktop.errorText(), "Подготовка обновления Quellmarch...\nЗагрузка\n");
  EXPECT_EQ(desktop.calls(), Strings{});
}

TEST(FallbackReporterTest, LinesFromSeveralThreadsNeverInterleave) {
  FakeDesktop desktop;
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  std::set<std::string> want;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // 800 distinct lines of more than 300 characters leave room for writes to cut into each other.
    // A torn line would be in got but not in want. Sets are compared because the order between
    // threads is open.
    for (int i = 0; i < 200; ++i)
      want.insert(fmt::format("thread {} line {} {}", t, i, std::string(300, 'x')));
    threads.emplace_back([&reporter, t] {
      for (int i = 0; i < 200; ++i)
        reporter.Indeterminate(fmt::format("thread {} line {} {}", t, i, std::string(300, 'x')));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> got;
  for (const std::string& line : base::Split(desktop.errorText(), '\n'))
    if (!line.empty()) got.insert(line);
  EXPECT_EQ(got, want);
}

// The blank label in the middle keeps its link out of the dialogs, and the numbers close up: in
// the menu the first link is 1 and the last is 2.
const std::vector<Link> kLinks = {
    {.Label = "Запустить", .Action = "launch_existing"},
    {.Label = "  ", .Action = "hidden"},
    {.Label = "Поддержка", .Action = "support"},
};

TEST(FallbackFailureTest, WithoutADisplayOnlyTheTextIsWritten) {
  FakeDesktop desktop;
  // An empty WAYLAND_DISPLAY counts as no display, the same as an unset one.
  desktop.setDisplay(std::nullopt, "");
  for (const char* name : {"kdialog", "xmessage", "notify-send"}) desktop.install(name, answers("1", 0));
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  EXPECT_EQ(reporter.Failure("Не удалось обновить", "причина\n", kLinks), "");
  EXPECT_EQ(desktop.errorText(), "Не удалось обновить\n\nпричина\n\n");
  EXPECT_EQ(desktop.calls(), Strings{});
}

TEST(FallbackFailureTest, KDialogMenuOffersTheActionableLinksAndTheClosingEntry) {
  // Status 0 or 1 means that the menu was shown, so the search ends there. The printed number is
  // trimmed and picks from the listed links: 2 gives "support", while 0, 3 and text that isn't a
  // number give the empty answer. Status 3 or death by a signal moves on to xmessage.
  struct Case {
    std::string name;
    Behaviour kdialog;
    std::string want;
    Strings calls;
  } cases[] = {
      {"second item", answers("2\n", 0), "support", {"kdialog"}},
      {"first item", answers(" 1 ", 0), "launch_existing", {"kdialog"}},
      {"closing entry", answers("0\n", 0), "", {"kdialog"}},
      {"number out of range", answers("3\n", 0), "", {"kdialog"}},
      {"unparsable answer", answers("Поддержка\n", 0), "", {"kdialog"}},
      // The player saw the menu and cancelled it or closed its window: nothing follows.
      {"cancelled or closed", measured::kdialogCancel(), "", {"kdialog"}},
      {"unexpected exit status", answers("", 3), "", {"kdialog", "xmessage"}},
      {"killed", {.answer = "kill -KILL $$"}, "", {"kdialog", "xmessage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.install("kdialog", c.kdialog);
    desktop.install("xmessage", answers("", 0));
    desktop.install("notify-send");
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    EXPECT_EQ(reporter.Failure("Ошибка", "подробности", kLinks), c.want);
    EXPECT_EQ(desktop.calls(), c.calls);
    // Keys and labels alternate, and the closing entry has key 0, which no link uses.
    EXPECT_EQ(desktop.args("kdialog"),
              (Strings{"--title", "Updater", "--menu", "<qt>Ошибка<br><br>подробности</qt>", "1", "Запустить",
                       "2", "Поддержка", "0", "Close", "--icon", "quellmarch-updater"}));
    EXPECT_EQ(desktop.errorText(), "Ошибка\n\nподробности\n");
  }
}

TEST(FallbackFailureTest, KDialogWithoutLinksShowsAnErrorBox) {
  // An error box has no answer to read, so its end decides just whether it was shown: status 0, 1
  // or 2 says yes, status 3 or a signal says no.
  struct Case {
    Behaviour kdialog;
    bool shown;
  } cases[] = {
      {answers("", 0), true},
      {answers("", 1), true},
      {measured::kdialogErrorDismissed(), true},
      {answers("", 3), false},
      {{.answer = "kill -KILL $$"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kdialog.answer);
    FakeDesktop desktop;
    desktop.install("kdialog", c.kdialog);
    desktop.install("xmessage", answers("", 0));
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    // A link with neither action nor address can't be offered, so this gives the plain box and not
    // the menu.
    EXPECT_EQ(reporter.Failure("Ошибка & <b>", "", {{.Label = "No target"}}), "");
    EXPECT_EQ(desktop.args("kdialog"),
              (Strings{"--title", "Updater", "--error", "<qt>Ошибка &amp; &lt;b&gt;</qt>", "--icon",
                       "quellmarch-updater"}));
    EXPECT_EQ(desktop.calls(), c.shown ? Strings{"kdialog"} : (Strings{"kdialog", "xmessage"}));
  }
}

TEST(FallbackFailureTest, XMessageButtonsAreNumberedFromTen) {
  // xmessage splits its button list at commas, so the comma in the first label becomes a space.
  // The link with the blank label is left out, and C takes 11.
  const std::vector<Link> links = {
      {.Label = "A, B", .Action = "ab"},
      {.Label = "", .URL = "https://example.invalid/"},
      {.Label = "C", .Action = "c"},
  };
  // Numbering from 10 keeps the links clear of 0, the closing button, and 1, the closed window.
  // Status 11 minus 10 picks the second button; 9 and 12 match no link and give the empty answer.
  struct Case {
    int status;
    std::string want;
  } cases[] = {{11, "c"}, {10, "ab"}, {0, ""}, {12, ""}, {9, ""}, {1, ""} /* the window closed */};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeDesktop desktop;
    desktop.install("xmessage", answers("", c.status));
    desktop.install("notify-send");
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    EXPECT_EQ(reporter.Failure("Ошибка", "", links), c.want);
    EXPECT_EQ(desktop.args("xmessage"),
              (Strings{"-center", "-title", "Updater", "-buttons", "A  B:10,C:11,Close:0", "Ошибка", "-xrm",
                       "*international: true"}));
    EXPECT_EQ(desktop.calls(), Strings{"xmessage"});  // shown whatever it answered
  }
}

TEST(FallbackFailureTest, NotifySendIsTheLastResort) {
  FakeDesktop desktop;
  // An xmessage that cannot be started does not count as shown.
  testsupport::write_file(desktop.programPath("xmessage"), "#!/nonexistent/interpreter\n", 0755);
  // Status 3 changes nothing here: no program follows notify-send, and the answer is empty either
  // way.
  desktop.install("notify-send", answers("", 3));
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  EXPECT_EQ(reporter.Failure("Ошибка", "x", kLinks), "");
  EXPECT_EQ(desktop.calls(), Strings{"notify-send"});
  EXPECT_EQ(desktop.args("notify-send"), (Strings{"--urgency=critical", "--expire-time=15000", "Updater",
                                                  "Ошибка\n\nx", "--icon=quellmarch-updater"}));
}

TEST(FallbackFailureTest, TextsThatLookLikeMarkupAreShownAsWritten) {
  FakeDesktop desktop;
  desktop.install("notify-send");
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  EXPECT_EQ(reporter.Failure("a & b", "<i>c</i> > d", {}), "");
  // Index 3 is the body, after the urgency, the expiry time and the title. The copy for the
  // notification is escaped, while standard error gets the text as given.
  EXPECT_EQ(desktop.args("notify-send").at(3), "a &amp; b\n\n&lt;i&gt;c&lt;/i&gt; &gt; d");
  EXPECT_EQ(desktop.errorText(), "a & b\n\n<i>c</i> > d\n");
}

TEST(FallbackFailureTest, LongParagraphsAreWrappedForEveryDialog) {
  // The first wrapped line has 72 characters, and the next word would bring it to 77. Two
  // sentences are joined so that the break falls inside the second, and the short paragraph keeps
  // the blank line before it.
  const std::string sentence = "Возможно, есть блокировка со стороны вашего ПК или провайдера.";
  const std::string message = sentence + " " + sentence + "\n\nshort";
  const std::string wrapped =
      "Возможно, есть блокировка со стороны вашего ПК или провайдера. Возможно,\n"
      "есть блокировка со стороны вашего ПК или провайдера.\n\nshort";
  FakeDesktop desktop;
  desktop.install("kdialog", answers("", 5));  // not shown: xmessage follows
  desktop.install("xmessage", answers("", 0));
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  EXPECT_EQ(reporter.Failure(message, "", {{.Label = "Site", .URL = "https://s.invalid/"}}), "");
  EXPECT_EQ(desktop.args("kdialog").at(3),
            "<qt>Возможно, есть блокировка со стороны вашего ПК или провайдера. Возможно,<br>"
            "есть блокировка со стороны вашего ПК или провайдера.<br><br>short</qt>");
  EXPECT_EQ(desktop.args("xmessage").at(5), wrapped);
  // Standard error keeps the text as it is.
  EXPECT_EQ(desktop.errorText(), message + "\nSite: https://s.invalid/\n");
}

TEST(FallbackFailureTest, StandardErrorListsTheLinksThatHaveAnAddress) {
  // A line needs both an address and a label that isn't blank: the first link lacks the address
  // and the third the label. The last has an action as well, which doesn't keep it off the list.
  const std::vector<Link> links = {
      {.Label = "Запустить", .Action = "launch_existing"},
      {.Label = "Наш Telegram", .URL = "https://t.invalid/q"},
      {.Label = " ", .URL = "https://blank.invalid/"},
      {.Label = "Тех. поддержка", .URL = "https://support.invalid/", .Action = "support"},
  };
  for (bool display : {false, true}) {
    SCOPED_TRACE(display);
    FakeDesktop desktop;  // no dialog program at all
    if (!display) desktop.setDisplay(std::nullopt, std::nullopt);
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    EXPECT_EQ(reporter.Failure("Ошибка", "причина", links), "");
    EXPECT_EQ(
        desktop.errorText(),
        "Ошибка\n\nпричина\nНаш Telegram: https://t.invalid/q\nТех. поддержка: https://support.invalid/\n");
  }
}

TEST(FallbackNoticeTest, TheNoticeGoesToStandardErrorAndTheFirstProgramThatShowsIt) {
  // Status 2 from kdialog counts as shown and 9 doesn't, and a program that isn't installed is
  // passed over. Without a display the installed programs are left alone.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Behaviour>> installed;
    bool display;
    Strings calls;
  } cases[] = {
      {"kdialog message box",
       {{"kdialog", measured::kdialogErrorDismissed()}, {"xmessage", {}}, {"notify-send", {}}},
       true,
       {"kdialog"}},
      {"kdialog fails, xmessage",
       {{"kdialog", answers("", 9)}, {"xmessage", {}}},
       true,
       {"kdialog", "xmessage"}},
      {"only a notification", {{"notify-send", {}}}, true, {"notify-send"}},
      {"no display", {{"kdialog", {}}, {"notify-send", {}}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    if (!c.display) desktop.setDisplay(std::nullopt, std::nullopt);
    for (const auto& [name, behaviour] : c.installed) desktop.install(name, behaviour);
    LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
    reporter.Notice("Обновление & уже идёт");
    EXPECT_EQ(desktop.errorText(), "Обновление & уже идёт\n");
    EXPECT_EQ(desktop.calls(), c.calls);
    if (!c.calls.empty() && c.calls[0] == "kdialog") {
      // kdialog and notify-send get the ampersand escaped; xmessage and standard error get it
      // plain.
      EXPECT_EQ(desktop.args("kdialog"),
                (Strings{"--title", "Updater", "--msgbox", "<qt>Обновление &amp; уже идёт</qt>", "--icon",
                         "quellmarch-updater"}));
    }
    if (c.calls.size() > 1) {
      EXPECT_EQ(desktop.args("xmessage"), (Strings{"-center", "-title", "Updater", "-buttons", "Close:0",
                                                   "Обновление & уже идёт", "-xrm", "*international: true"}));
    }
    if (c.calls == Strings{"notify-send"}) {
      EXPECT_EQ(desktop.args("notify-send"), (Strings{"--expire-time=15000", "--icon=quellmarch-updater",
                                                      "Updater", "Обновление &amp; уже идёт"}));
    }
  }
}

TEST(FallbackFailureTest, NoDialogProgramLeavesTheTextOnStandardError) {
  FakeDesktop desktop;
  LinuxFallbackReporter reporter(kOptions, desktop.errorOutput());
  EXPECT_EQ(reporter.Failure("Ошибка", "", kLinks), "");
  // The links have no address and the detail is empty, so neither adds a line, not even the blank
  // one between message and detail.
  EXPECT_EQ(desktop.errorText(), "Ошибка\n");
}

}  // namespace
}  // namespace progress
