/*
 * Checks the sentences PlainConfigError makes out of a configuration error. One test writes each
 * text to the same file, lets LoadConfig fail on it and passes path and error on, so decoder and
 * rewording are covered together. The other hands over ready-made errors, which pins the wording
 * without a file.
 */
#include "config/config_errors.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/tempdir.h"

namespace config {
namespace {

// The decoder's error for a file, in the plain words a player is shown.
TEST(PlainConfigErrorTest, DecoderErrorsInPlainWordsWithTheFileAndTheLine) {
  testsupport::TempDir dir;
  // Set before the table, because the expected texts have the path built into them.
  const std::string path = dir.join("tovik-updater.json");
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a number given as text", "{\n  \"parallel_downloads\": \"8\"\n}",
       "the key \"parallel_downloads\" must be a whole number, not a text (in " + path + ")"},
      {"a nested key", R"({"ui": {"links": [{"label": 5}]}})",
       "the key \"ui.links.label\" must be a text in double quotes, not a number (in " + path + ")"},
      {"an object where a list belongs", R"({"base_endpoints": {}})",
       "the key \"base_endpoints\" must be a list in square brackets, not an object (in " + path + ")"},
      {"a list where an object belongs", R"({"ui": []})",
       "the key \"ui\" must be an object in curly braces, not a list (in " + path + ")"},
      {"a number too large", R"({"request_timeout_millis": 2147483648})",
       "the value 2147483648 of the key \"request_timeout_millis\" is out of range for a whole number (in " +
           path + ")"},
      {"the whole file", "[]", "the file must hold an object in curly braces, not a list (in " + path + ")"},
      {"a syntax error on line 3", "{\n  \"channel\": \"stable\"\n  \"x\": 1\n}",
       "the configuration file " + path +
           " is not valid JSON: line 3, column 5: syntax error while parsing object - unexpected string "
           "literal; "
           "expected '}'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(path, c.text);
    auto loaded = LoadConfig(path);
    // The next line reads error(), so a text that loads has to end the test here, and the cases
    // after it do not run.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(PlainConfigError(path, loaded.error()), c.want) << loaded.error().Message();
  }
}

// An open error already holds the path and comes back unchanged; the root error gets the suffix;
// an empty path adds none.
TEST(PlainConfigErrorTest, OtherErrorsNameTheFileOnce) {
  EXPECT_EQ(PlainConfigError("/etc/q.json", base::NewError("open /etc/q.json: Permission denied")),
            "open /etc/q.json: Permission denied");
  EXPECT_EQ(PlainConfigError("/etc/q.json", base::NewError("trusted_root: root version 0 is below 1")),
            "trusted_root: root version 0 is below 1 (in /etc/q.json)");
  // The wording follows the message, not the real field: "of type int32" becomes "a whole number"
  // although app_name holds a text.
  EXPECT_EQ(PlainConfigError("", base::NewError("json: cannot unmarshal string into Go struct field "
                                                "Config.app_name of type int32")),
            "the key \"app_name\" must be a whole number, not a text");
}

}  // namespace
}  // namespace config
