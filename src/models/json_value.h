// A parsed JSON text: the tree the record codecs read from.
#pragma once

#include <functional>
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

// For long arrays read element by element: every element of an array that is the value of a
// member of the top object whose key `streamed` accepts goes to `take` as soon as it is
// read, and the array stays empty in the tree.
struct ItemStream {
  std::function<bool(std::string_view key)> streamed;
  std::function<void(std::string_view key, Value&& item)> take;
};
base::Result<Value> Parse(std::string_view text, const ItemStream& stream);

// The name a type error gives the value: "string", "number", "bool", "array", "object".
std::string_view kindName(const Value& v);

}  // namespace models::json
