// Parsing JSON text into a Value tree: nlohmann/json reads the text, the tree keeps members
// in document order.
#include "models/json_value.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/strings.h"

namespace models::json {
namespace {

constexpr size_t kMaxDepth = 10000;

// Builds the Value tree from the parser's events, keeping members in document order.
class TreeBuilder {
 public:
  explicit TreeBuilder(const ItemStream* stream = nullptr) : stream_(stream) {}

  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value{}) != nullptr; }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v)) != nullptr;
  }
  bool number_integer(number_integer_t n) { return number(fmt::format("{}", n)); }
  bool number_unsigned(number_unsigned_t n) { return number(fmt::format("{}", n)); }
  bool number_float(number_float_t, const string_t& text) { return number(text); }
  bool string(string_t& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(s);
    return put(std::move(v)) != nullptr;
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool start_array(std::size_t) {
    // An array right in the top object, under a streamed key.
    const bool streamed = stream_ && stack_.size() == 1 && stack_.back()->kind == Value::Kind::Object &&
                          stream_->streamed(key_);
    std::string key = streamed ? key_ : std::string();
    if (!open(Value::Kind::Array)) return false;
    if (streamed) {
      streamedArray_ = stack_.back();
      streamedKey_ = std::move(key);
    }
    return true;
  }
  bool end_array() {
    close();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // The library prefixes its messages with "[json.exception.parse_error.NNN] ".
    if (what.starts_with("[json.exception.")) {
      size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The message quotes the text read, which a document can make as long as it likes.
    error_ = base::Printable(what);
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool number(std::string text) {
    Value v;
    v.kind = Value::Kind::Number;
    v.text = std::move(text);
    return put(std::move(v)) != nullptr;
  }

  void close() {
    const Value* closed = stack_.back();
    stack_.pop_back();
    if (closed == &pending_) {
      stream_->take(streamedKey_, std::move(pending_));
      pending_ = Value{};
    } else if (closed == streamedArray_) {
      streamedArray_ = nullptr;
    }
  }

  bool open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    Value v;
    v.kind = kind;
    Value* placed = put(std::move(v));
    stack_.push_back(placed);
    return true;
  }

  // Only the innermost open container grows, so pointers to the outer ones stay valid.
  Value* put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top == streamedArray_) {
      // A container element is built aside and handed on when it closes.
      if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Object) {
        stream_->take(streamedKey_, std::move(v));
        return &pending_;
      }
      pending_ = std::move(v);
      return &pending_;
    }
    if (top->kind == Value::Kind::Object) {
      top->members.push_back(Value::Member{std::move(key_), std::move(v)});
      return &top->members.back().value;
    }
    top->items.push_back(std::move(v));
    return &top->items.back();
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
  const ItemStream* stream_;
  Value* streamedArray_ = nullptr;  // the streamed array being read
  std::string streamedKey_;         // its key
  Value pending_;                   // its element being read
};

// text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    base::Rune r = base::DecodeRune(text, i);
    if (r.code < 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(text.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

// The text as the library's lexer reads it, byte by byte. The lexer takes a NUL byte where a
// token may start for the end of the input (it was made to read C strings as well), so a
// value followed by a NUL byte and anything at all would be accepted. Such a byte is handed
// on as a character code outside the byte range instead: no token starts with it, so the
// lexer reports the stray byte as it reports any other ("invalid literal"), and the lexer
// records it as the NUL byte it is, so the error quotes it as <U+0000>. Inside a string a NUL
// byte is handed on unchanged and refused there as an unescaped control character.
class WholeText {
 public:
  using char_type = char;
  using int_type = std::char_traits<char>::int_type;

  explicit WholeText(std::string_view text) : text_(text) {}

  int_type get_character() {
    if (next_ == text_.size()) return std::char_traits<char>::eof();
    char c = text_[next_++];
    // Tracks strings as the lexer does: it reads every byte once, in order, and stops at the
    // first error, so up to there a quote outside a string opens one.
    if (inString_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inString_ = false;
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '\0') {
      return kStrayNul;
    }
    return std::char_traits<char>::to_int_type(c);
  }

 private:
  static constexpr int_type kStrayNul = 0x100;
  static_assert(std::char_traits<char>::to_char_type(kStrayNul) == '\0');

  std::string_view text_;
  size_t next_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

bool isValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    base::Rune r = base::DecodeRune(text, i);
    if (r.code < 0) return false;
    i += r.size;
  }
  return true;
}

}  // namespace

base::Result<Value> Parse(std::string_view text) { return Parse(text, ItemStream{}); }

base::Result<Value> Parse(std::string_view text, const ItemStream& stream) {
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = validUTF8(text);
    text = repaired;
  }
  TreeBuilder builder(stream.streamed && stream.take ? &stream : nullptr);
  // The library's sax_parse takes only its own input adapters; the parser behind it takes any.
  nlohmann::detail::parser<nlohmann::json, WholeText> parser{WholeText(text)};
  bool ok = parser.sax_parse(&builder, /*strict=*/true);
  if (!ok) return base::Fail(base::NewError(builder.error().empty() ? "invalid JSON" : builder.error()));
  return std::move(builder.root());
}

std::string_view kindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Number:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace models::json
