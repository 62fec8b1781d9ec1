// The member codecs: which number texts an integer field takes, and what a refused value
// leaves behind.
#include "models/json_codecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "models/json.h"
#include "support/matchers.h"

namespace models::json {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

// Every text goes through both widths, so a row shows where they part: 2147483648 is one above
// INT32_MAX, which gives nullopt for int32_t and a value for int64_t. The parser is looser than
// JSON itself in one respect: it takes "007" as 7, while a document holding such a number is
// already refused as a syntax error.
TEST(JsonCodecsTest, IntegerTextsAreTakenOnlyWhenPlainAndInRange) {
  struct Case {
    const char* text;
    // nullopt means the text is refused for that width, which differs from a zero result: "0" and
    // "-0" give 0, "" and "-" give nullopt.
    std::optional<int32_t> as_int32;
    std::optional<int64_t> as_int64;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"-12", -12, -12},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"2147483648", std::nullopt, 2147483648},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"-2147483649", std::nullopt, -2147483649},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1-", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInteger<int32_t>(c.text), c.as_int32);
    EXPECT_EQ(parseInteger<int64_t>(c.text), c.as_int64);
  }
}

// A number the field cannot hold is reported and leaves the held value as it was; the
// keys after it are still read.
TEST(JsonCodecsTest, RefusedNumberKeepsTheHeldValue) {
  // Both numbers in each text are refused for a different reason: too large for int32_t and a
  // fraction, then one below INT32_MIN and one above INT64_MAX. The channel comes last, so "beta"
  // shows that reading went on past two errors.
  const char* texts[] = {
      R"({"schema": 2147483648, "sequence": 1.5, "channel": "beta"})",
      R"({"schema": -2147483649, "sequence": 9223372036854775808, "channel": "beta"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Manifest m;
    // Nonzero starting values, so that a field reset to 0 on refusal would show.
    m.Schema = 4;
    m.Sequence = 9;
    EXPECT_THAT(DecodeOnto(text, m), HasMessage(testing::StartsWith("json: cannot unmarshal number ")));
    EXPECT_EQ(m.Schema, 4);
    EXPECT_EQ(m.Sequence, 9);
    EXPECT_EQ(m.Channel, "beta");
  }
  Manifest m;
  EXPECT_THAT(DecodeOnto(R"({"schema": -2147483648, "sequence": -9223372036854775808})", m), IsOk());
  EXPECT_EQ(m.Schema, INT32_MIN);
  EXPECT_EQ(m.Sequence, INT64_MIN);
}

}  // namespace
}  // namespace models::json
