/*
 * Checks the text helpers that the reporters share: defaults for the window texts, joining a
 * failure with its details, cleaning, wrapping and escaping text, and the test for a display. Most
 * are checked as plain functions from input to result; only the display test needs a fake desktop,
 * because it reads environment variables.
 */
#include "progress/texts.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace progress {
namespace {

// The heading's default equals the default title, as the heading is taken from the title when not
// set.
TEST(NormalizeWindowOptionsTest, EmptyFieldsGetTheDefaults) {
  WindowOptions o = normalizeWindowOptions({});
  EXPECT_EQ(o.Title, "Quellmarch Launcher Updater");
  EXPECT_EQ(o.Heading, "Quellmarch Launcher Updater");
  EXPECT_EQ(o.Subtitle, "Обновление и запуск лаунчера");
  EXPECT_EQ(o.InitialStatus, "Подготовка обновления Quellmarch...");
  EXPECT_EQ(o.Footer, "Пожалуйста, подождите. Лаунчер подготовит все необходимое автоматически.");
  EXPECT_EQ(o.CloseText, "Закрыть");
}

TEST(NormalizeWindowOptionsTest, SetFieldsStayAndTheHeadingFollowsTheTitle) {
  WindowOptions o = normalizeWindowOptions({.Title = "X"});
  EXPECT_EQ(o.Heading, "X");

  // Blanks count as set.
  o = normalizeWindowOptions({.Title = "   ", .InitialStatus = " ", .CloseText = "\t"});
  EXPECT_EQ(o.Title, "   ");
  EXPECT_EQ(o.Heading, "   ");
  EXPECT_EQ(o.InitialStatus, " ");
  EXPECT_EQ(o.CloseText, "\t");

  // Filled by position: title, heading, subtitle, initial status, footer, closing text.
  WindowOptions all{"T", "H", "S", "I", "F", "C"};
  WindowOptions kept = normalizeWindowOptions(all);
  EXPECT_EQ(kept.Title, "T");
  EXPECT_EQ(kept.Heading, "H");
  EXPECT_EQ(kept.Subtitle, "S");
  EXPECT_EQ(kept.InitialStatus, "I");
  EXPECT_EQ(kept.Footer, "F");
  EXPECT_EQ(kept.CloseText, "C");
}

// Details made only of white space are dropped together with the separator. Other details are
// added unchanged, with their own blanks and newlines, and an empty message still gets the empty
// line before them.
TEST(CombineFailureMessageTest, DetailsFollowAnEmptyLineUnlessBlank) {
  struct Case {
    std::string message, details, want;
  } cases[] = {
      {"A", "", "A"},           {"A", "   ", "A"},          {"A", "\n\t \n", "A"},
      {"A", "B\n", "A\n\nB\n"}, {"A", "  B ", "A\n\n  B "}, {"", "B", "\n\nB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details);
    EXPECT_EQ(combineFailureMessage(c.message, c.details), c.want);
  }
}

// Newlines are not merged, so two in a row give two spaces. Carriage returns and tabs stay.
TEST(SanitizeLinuxTextTest, EveryNewlineBecomesOneSpace) {
  EXPECT_EQ(sanitizeLinuxText("a\nb\n"), "a b ");
  EXPECT_EQ(sanitizeLinuxText("\n\nx\r\ty"), "  x\r\ty");
  EXPECT_EQ(sanitizeLinuxText("Загрузка\n12 МБ"), "Загрузка 12 МБ");
}

// Values outside the range are clamped, not refused: 250 gives "100" and INT64_MIN gives "0".
TEST(FormatPercentTest, HeldToZeroThroughHundred) {
  struct Case {
    int64_t percent;
    std::string want;
  } cases[] = {{-5, "0"}, {0, "0"}, {42, "42"}, {100, "100"}, {250, "100"}, {INT64_MIN, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(formatPercent(c.percent), c.want);
  }
}

// "aaa bbb" has exactly 7 characters and fits into 7 columns, so the break comes after it. The
// Cyrillic line "аааа бббб" fits into 9 columns though it takes 17 bytes in UTF-8. A word longer
// than the width is never split, so a line may exceed the width.
TEST(WrapTextTest, LinesAreWrappedAtSpacesByCharactersNotBytes) {
  struct Case {
    std::string name, text;
    size_t columns;
    std::string want;
  } cases[] = {
      {"short lines stay", "a b\n\nc", 10, "a b\n\nc"},
      {"a line of exactly the width stays", "abcd efghi", 10, "abcd efghi"},
      {"wrapped at the last space that fits", "aaa bbb ccc ddd", 7, "aaa bbb\nccc ddd"},
      {"Cyrillic counts one per letter", "аааа бббб вввв", 9, "аааа бббб\nвввв"},
      {"a long word stays whole on its own line", "x " + std::string(12, 'y') + " z", 5,
       "x\n" + std::string(12, 'y') + "\nz"},
      {"a long Cyrillic word is never cut inside a letter", "слишкомдлинноеслово", 4, "слишкомдлинноеслово"},
      {"paragraphs stay apart", "aa bb cc\n\ndd ee ff", 5, "aa bb\ncc\n\ndd ee\nff"},
      {"empty text", "", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapText(c.text, c.columns), c.want);
  }
}

// Quotes are left as they are. In rich text the escaping has to come before the tags are added, or
// the <br> made from a newline would itself be escaped.
TEST(MarkupTest, TextsAreShownAsWritten) {
  EXPECT_EQ(escapeMarkup("a & <b> \"c\" 'd'"), "a &amp; &lt;b&gt; \"c\" 'd'");
  EXPECT_EQ(escapeMarkup("Загрузка"), "Загрузка");
  EXPECT_EQ(qtRichText("a & <b>\n\nc"), "<qt>a &amp; &lt;b&gt;<br><br>c</qt>");
  EXPECT_EQ(qtRichText(""), "<qt></qt>");
}

TEST(LinuxDisplayAvailableTest, EitherVariableNonEmpty) {
  progresstest::FakeDesktop desktop;  // restores the variables afterwards
  struct Case {
    std::optional<std::string> display, wayland;
    bool want;
  } cases[] = {
      {":0", std::nullopt, true},          {"", "wayland-0", true},
      {std::nullopt, "wayland-0", true},   {"", "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Tells an unset variable from an empty one in the failure output, where both would otherwise
    // look blank.
    SCOPED_TRACE(c.display.value_or("(unset)") + " / " + c.wayland.value_or("(unset)"));
    desktop.setDisplay(c.display, c.wayland);
    EXPECT_EQ(linuxDisplayAvailable(), c.want);
  }
}

}  // namespace
}  // namespace progress
