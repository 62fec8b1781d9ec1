/*
 * Checks the text helpers on plain ASCII, on other UTF-8 text and on bytes that are not valid
 * UTF-8. Quote and Printable turn text into a form fit for one log line, escaping control and
 * invisible characters while leaving readable letters of any script alone; the others trim, change
 * case, split and join.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"Загрузка • ok", R"("Загрузка • ok")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"nbsp\u00a0", R"("nbsp\u00a0")"},
      {"zw\u200b", R"("zw\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"emoji 😀", R"("emoji 😀")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(PrintableTest, PlainTextStaysAndAnythingElseIsQuotedOrCut) {
  struct Case {
    std::string in;
    // Counts bytes of the input, before quoting. In "aЁb" the second letter takes two bytes, so a
    // limit of 2 falls inside it and the cut moves back to "a"; the 4 in the result is the full
    // length.
    size_t max;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"Debian OpenJDK 17", 256, "Debian OpenJDK 17"},
           {"Ёлка 1.0", 256, "Ёлка 1.0"},
           {"1.0\r\n2026/01/01 00:00:00 forged line", 256, R"("1.0\r\n2026/01/01 00:00:00 forged line")"},
           {"\x1b[31mred", 256, R"("\x1b[31mred")"},
           {std::string(5000, '7'), 10, "7777777777... (5000 bytes)"},
           {"ab\nc" + std::string(20, 'x'), 4, R"("ab\nc"... (24 bytes))"},
           {"aЁb", 2, "a... (4 bytes)"},  // never half a character
       }) {
    // Keeps the trace short for the row of 5000 digits.
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(Printable(c.in, c.max), c.want);
  }
}

TEST(StringsTest, TrimSpaceRemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u2003x\u3000"), "x");
  EXPECT_EQ(TrimSpace(" \t\n "), "");
  EXPECT_EQ(TrimSpace("Ж"), "Ж");
}

TEST(StringsTest, UnicodeLowerCase) {
  EXPECT_EQ(ToLowerUnicode("Launcher Started IN"), "launcher started in");
  EXPECT_EQ(ToLowerUnicode("ОТКАЗАНО В Доступе"), "отказано в доступе");
  // The invalid byte passes through unchanged and the letters around it are still lowered.
  EXPECT_EQ(ToLowerUnicode("A\xffZ"), "a\xffz");
  EXPECT_EQ(ToLowerASCII("ÄB"), "Äb");
}

TEST(StringsTest, SplitAndJoin) {
  EXPECT_EQ(Split("a//b", '/'), (std::vector<std::string>{"a", "", "b"}));
  // An empty text gives one empty field, not an empty list.
  EXPECT_EQ(Split("", '/'), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
}

}  // namespace
}  // namespace base
