// A parsed JSON text: the tree the record codecs read from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace models::json {

// A parsed JSON value. Object members stay in document order, duplicates included.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  // One object member. Declared here and defined below: a member holds a Value, which is
  // not complete until this class closes.
  struct Member;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's content, or a number exactly as written
  std::vector<Value> items;
  std::vector<Member> members;
};

struct Value::Member {
  std::string key;
  Value value;
};

// Exactly one JSON value, followed by nothing but white space. Bytes that are not valid
// UTF-8 read as U+FFFD. Nesting deeper than 10000 levels is refused.
base::Result<Value> Parse(std::string_view text);

// The name a type error gives the value: "string", "number", "bool", "array", "object".
std::string_view kindName(const Value& v);

}  // namespace models::json
