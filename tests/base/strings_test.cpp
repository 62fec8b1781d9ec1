#include "base/strings.h"

#include <gtest/gtest.h>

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

TEST(StringsTest, TrimSpaceRemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u2003x\u3000"), "x");
  EXPECT_EQ(TrimSpace(" \t\n "), "");
  EXPECT_EQ(TrimSpace("Ж"), "Ж");
}

TEST(StringsTest, UnicodeLowerCase) {
  EXPECT_EQ(ToLowerUnicode("Launcher Started IN"), "launcher started in");
  EXPECT_EQ(ToLowerUnicode("ОТКАЗАНО В Доступе"), "отказано в доступе");
  EXPECT_EQ(ToLowerUnicode("A\xffZ"), "a\xffz");
  EXPECT_EQ(ToLowerASCII("ÄB"), "Äb");
}

TEST(StringsTest, SplitAndJoin) {
  EXPECT_EQ(Split("a//b", '/'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", '/'), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
}

}  // namespace
}  // namespace base
