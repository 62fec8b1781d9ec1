// The written JSON form: two-space indentation, no final newline, and the escapes below.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace models::json {

// Builds the indented text. The caller pairs begin and end calls and announces each object
// member with key() and each array element with element() before writing its value.
class Writer {
 public:
  void beginObject();
  void key(std::string_view k);
  void endObject();
  void beginArray();
  void element();
  void endArray();
  void string(std::string_view s);
  void literal(std::string_view text);  // numbers, true, false, null
  std::string take() && { return std::move(out_); }

 private:
  void newline();
  std::string out_;
  std::vector<bool> open_;  // per open container: something written yet
};

// A JSON string literal with the writer's escapes (<, >, & as \u003c, \u003e, \u0026;
// U+2028, U+2029 escaped; invalid UTF-8 as \ufffd).
std::string quoteString(std::string_view s);

}  // namespace models::json
