#include "progress/texts.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace progress {
namespace {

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

  WindowOptions all{"T", "H", "S", "I", "F", "C"};
  WindowOptions kept = normalizeWindowOptions(all);
  EXPECT_EQ(kept.Title, "T");
  EXPECT_EQ(kept.Heading, "H");
  EXPECT_EQ(kept.Subtitle, "S");
  EXPECT_EQ(kept.InitialStatus, "I");
  EXPECT_EQ(kept.Footer, "F");
  EXPECT_EQ(kept.CloseText, "C");
}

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

TEST(SanitizeLinuxTextTest, EveryNewlineBecomesOneSpace) {
  EXPECT_EQ(sanitizeLinuxText("a\nb\n"), "a b ");
  EXPECT_EQ(sanitizeLinuxText("\n\nx\r\ty"), "  x\r\ty");
  EXPECT_EQ(sanitizeLinuxText("Загрузка\n12 МБ"), "Загрузка 12 МБ");
}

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

TEST(LinuxDisplayAvailableTest, EitherVariableNonEmpty) {
  testing::FakeDesktop desktop;  // restores the variables afterwards
  struct Case {
    std::optional<std::string> display, wayland;
    bool want;
  } cases[] = {
      {":0", std::nullopt, true},          {"", "wayland-0", true},
      {std::nullopt, "wayland-0", true},   {"", "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)") + " / " + c.wayland.value_or("(unset)"));
    desktop.setDisplay(c.display, c.wayland);
    EXPECT_EQ(linuxDisplayAvailable(), c.want);
  }
}

}  // namespace
}  // namespace progress
