/*
 * Runs one table of texts through ParseDecimal for a wide signed type and a narrow unsigned one.
 * Each row holds both expected results, with nullopt for a refusal, because the range depends on
 * the type: 65536 is a valid int64_t but does not fit uint16_t, and -5 has no unsigned value.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace base {
namespace {

TEST(ParseDecimalTest, TakesTheWholeTextOrNothing) {
  struct Case {
    // A std::string, since the last row is '1' followed by a NUL byte; a C string would end at the
    // NUL and look like a valid "1".
    std::string text;
    std::optional<int64_t> signed64;
    std::optional<uint16_t> unsigned16;
  } cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"-5", -5, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {std::string("1\0", 2), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimal<int64_t>(c.text), c.signed64);
    EXPECT_EQ(ParseDecimal<uint16_t>(c.text), c.unsigned16);
  }
}

}  // namespace
}  // namespace base
