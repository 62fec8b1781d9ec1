/*
 * Turns a decoder error into one sentence a player can act on. The error's text is matched against
 * two patterns, first for broken JSON syntax, then for a value of the wrong type, and the captured
 * pieces are reworded by small helpers and joined with the file's path. Text that fits neither
 * pattern is passed on in its own words.
 */
#include "config/config_errors.h"

#include <fmt/format.h>

#include <regex>

#include "base/strings.h"

namespace config {
namespace {

// The decoder's Go type names as a player would say them.
std::string expectedOf(const std::string& type) {
  if (type == "string") return "a text in double quotes";
  if (type == "bool") return "true or false";
  // Prefix tests cover the sized variants too, such as int64 or uint8.
  if (type.starts_with("int") || type.starts_with("uint")) return "a whole number";
  if (type.starts_with("float")) return "a number";
  if (type.starts_with("[]")) return "a list in square brackets";
  if (type.starts_with("map[")) return "an object in curly braces";
  return "an object in curly braces";
}

std::string foundOf(const std::string& kind) {
  if (kind == "string") return "a text";
  if (kind == "number") return "a number";
  if (kind == "bool") return "true or false";
  if (kind == "array") return "a list";
  if (kind == "object") return "an object";
  if (kind == "null") return "null";
  return kind;
}

std::string inFile(const std::string& path) { return path.empty() ? "" : " (in " + path + ")"; }

}  // namespace

std::string PlainConfigError(const std::string& path, const base::Error& err) {
  const std::string& message = err.Message();
  static const std::regex syntax(R"(^parse error at line (\d+), column (\d+): (.*)$)");
  // Group 1 is the JSON kind found, 2 the literal number if given, 3 the key path after the
  // struct's name, 4 the Go type. With "string into Go struct field Config.manifest.sequence of
  // type int64" the key is manifest.sequence, and the player reads that it must be a whole number,
  // not a text.
  static const std::regex type(
      R"(^json: cannot unmarshal (\w+)(?: (\S+))? into Go (?:struct field [^.\s]+\.(\S+)|value) of type (\S+)$)");
  std::smatch m;
  if (std::regex_match(message, m, syntax)) {
    std::string file = path.empty() ? "the configuration file" : "the configuration file " + path;
    return fmt::format("{} is not valid JSON: line {}, column {}: {}", file, m[1].str(), m[2].str(),
                       m[3].str());
  }
  if (std::regex_match(message, m, type)) {
    // Group 3 is unmatched when the message says "Go value": then there is no key to name.
    const std::string key = m[3].matched ? m[3].str() : "";
    const std::string expected = expectedOf(m[4].str());
    if (m[2].matched) {
      // A number the field's type cannot hold (too large, or not whole).
      if (key.empty())
        return fmt::format("the value {} is out of range for {}{}", m[2].str(), expected, inFile(path));
      return fmt::format("the value {} of the key {} is out of range for {}{}", m[2].str(), base::Quote(key),
                         expected, inFile(path));
    }
    if (key.empty())
      return fmt::format("the file must hold {}, not {}{}", expected, foundOf(m[1].str()), inFile(path));
    return fmt::format("the key {} must be {}, not {}{}", base::Quote(key), expected, foundOf(m[1].str()),
                       inFile(path));
  }
  if (!path.empty() && base::Contains(message, path)) return message;
  return message + inFile(path);
}

}  // namespace config
