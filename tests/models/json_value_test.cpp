// Parsing into the Value tree: what the codecs rely on (member order and duplicates,
// numbers as written).
#include "models/json_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/matchers.h"

namespace models::json {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

// Members are a sequence and not a map, so nothing is merged or sorted while parsing: "b" is there
// twice and "B" is separate. Key folding and the rule that the last duplicate wins are left to the
// codecs, which depend on this order.
TEST(JsonValueTest, ObjectMembersKeepDocumentOrderAndDuplicates) {
  auto v = Parse(R"({"b": 1, "a": [true, null, "x", {}], "B": {"k": "v"}, "b": 2})");
  ASSERT_THAT(v, IsOk());
  ASSERT_EQ(v->kind, Value::Kind::Object);
  ASSERT_EQ(v->members.size(), 4u);
  const char* keys[] = {"b", "a", "B", "b"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(v->members[i].key, keys[i]) << i;
  EXPECT_EQ(v->members[0].value.text, "1");
  EXPECT_EQ(v->members[3].value.text, "2");

  const Value& array = v->members[1].value;
  ASSERT_EQ(array.kind, Value::Kind::Array);
  ASSERT_EQ(array.items.size(), 4u);
  EXPECT_EQ(array.items[0].kind, Value::Kind::Bool);
  EXPECT_TRUE(array.items[0].boolean);
  EXPECT_EQ(array.items[1].kind, Value::Kind::Null);
  EXPECT_EQ(array.items[2].kind, Value::Kind::String);
  EXPECT_EQ(array.items[2].text, "x");
  EXPECT_EQ(array.items[3].kind, Value::Kind::Object);
  EXPECT_TRUE(array.items[3].members.empty());

  const Value& nested = v->members[2].value;
  ASSERT_EQ(nested.members.size(), 1u);
  EXPECT_EQ(nested.members[0].key, "k");
  EXPECT_EQ(nested.members[0].value.text, "v");
}

// Type errors quote a refused number as written, so fractions and exponents keep their
// text; integers read as their value.
TEST(JsonValueTest, NumbersKeepTheirText) {
  struct Case {
    const char* json;
    const char* text;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, and -9223372036854775809 is one
  // below the smallest signed one, so the second fits no 64-bit integer and still keeps its
  // digits. "1.50" keeps its last zero and "1E+2" its capital and sign, which reformatting a
  // double would lose.
  const Case cases[] = {
      {"12", "12"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"1.50", "1.50"},
      {"-0.0", "-0.0"},
      {"1E+2", "1E+2"},
      {"2e-3", "2e-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = Parse(c.json);
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->kind, Value::Kind::Number);
    EXPECT_EQ(v->text, c.text);
  }
}

TEST(JsonValueTest, SyntaxErrorsComeWithoutTheLibraryPrefix) {
  // Column 4 is the closing bracket in "[1,]". The JSON library starts its messages with a
  // bracketed exception name, which must not reach the user.
  EXPECT_THAT(Parse("[1,]"), HasMessage("parse error at line 1, column 4: syntax error while parsing value - "
                                        "unexpected ']'; expected '[', '{', or a literal"));
}

TEST(JsonValueTest, NestingIsLimitedTo10000Levels) {
  // The limit is inclusive: 10000 open brackets parse and 10001 do not. Both texts are balanced,
  // so depth alone decides the outcome.
  EXPECT_THAT(Parse(std::string(10000, '[') + std::string(10000, ']')), IsOk());
  EXPECT_THAT(Parse(std::string(10001, '[') + std::string(10001, ']')), HasMessage("exceeded max depth"));
}

}  // namespace
}  // namespace models::json
