// Parsing JSON text into a Value tree, and the text primitives of reading and writing.
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "models/json_schema.h"

namespace models::json {
namespace {

// Limit on containers open at once: 10000 nested levels pass and the 10001st is refused. This also
// bounds any recursion over the finished tree.
constexpr size_t kMaxDepth = 10000;

// Builds the Value tree from the parser's events, keeping members in document order.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // Each event method returns true to continue and false to stop the parser. put returns the
  // address of the stored value, not null, so scalar events succeed.
  bool null() { return put(Value{}) != nullptr; }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v)) != nullptr;
  }
  // Numbers are kept as text, so the codec of the target field decides later about type and range.
  bool number_integer(number_integer_t n) { return number(fmt::format("{}", n)); }
  bool number_unsigned(number_unsigned_t n) { return number(fmt::format("{}", n)); }
  // Uses the source text instead of the converted double, so "1.0" and "1e3" stay distinguishable
  // from integers and no digits are lost. Integers too large for 64 bits also arrive here.
  bool number_float(number_float_t, const string_t& text) { return number(text); }
  bool string(string_t& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(s);
    return put(std::move(v)) != nullptr;
  }
  // JSON text has no binary values; the parser's event interface demands the method.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  // Held until the member's value arrives. put consumes it even when that value is a container, so
  // inner keys can reuse the field.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // Only drops the pointer; the finished container stays where it is in the tree.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // The library prefixes its messages with "[json.exception.parse_error.NNN] ".
    if (what.starts_with("[json.exception.")) {
      size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error_ = std::string(what);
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

  bool open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      // Set here because the parser does not call parse_error when a handler stops it; Parse would
      // otherwise have only its general message.
      error_ = "exceeded max depth";
      return false;
    }
    Value v;
    v.kind = kind;
    Value* placed = put(std::move(v));
    // Later values are attached to this container until its end event pops it.
    stack_.push_back(placed);
    return true;
  }

  // Only the innermost open container grows, so pointers to the outer ones stay valid.
  Value* put(Value v) {
    // An empty stack means the document's top value. For {"a":[1]} the object becomes root_, the
    // array is appended to it under "a", 1 goes into the array, and two end events empty the
    // stack.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Object) {
      // Members are appended without looking for an equal key, so duplicates are all kept in
      // document order.
      top->members.emplace_back(std::move(key_), std::move(v));
      return &top->members.back().second;
    }
    top->items.push_back(std::move(v));
    return &top->items.back();
  }

  Value root_;
  // The open containers, innermost last. The pointers lead into root_ and own nothing, so root_
  // must not be moved while parsing runs.
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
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
      // Advances one byte only, so decoding resumes at the next byte: "a", 0xFF, 0xFE, "b" becomes
      // "a", two replacement characters and "b".
      i += 1;
    } else {
      out.append(text.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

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

base::Result<Value> Parse(std::string_view text) {
  // Must outlive the parse, since text may become a view of it. The parser refuses invalid UTF-8
  // in strings, hence the repair beforehand; valid input is parsed without a copy.
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = validUTF8(text);
    text = repaired;
  }
  TreeBuilder builder;
  bool ok =
      nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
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

// Folds a key for case-insensitive comparison. Besides a to z, two non-ASCII characters fold to
// ASCII letters, so "ſize" and "size" both give "SIZE".
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
      ++i;
      continue;
    }
    base::Rune r = base::DecodeRune(key, i);
    if (r.code == 0x017F) {  // LATIN SMALL LETTER LONG S
      out += 'S';
    } else if (r.code == 0x212A) {  // KELVIN SIGN
      out += 'K';
    } else {
      out.append(key.substr(i, r.size));  // never equal to an ASCII key
    }
    i += r.size;
  }
  return out;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  // from_chars would stop at the "." of "1.5" and report success with 1, so anything but digits
  // after an optional minus is refused first.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Catches overflow: 9223372036854775807 is accepted, 9223372036854775808 gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

void DecodeContext::typeError(std::string_view what, std::string_view type) {
  // The first error wins; later ones are dropped.
  if (error_) return;
  if (record_.empty() && path_.empty()) {
    error_ = base::Errorf("json: cannot unmarshal {} into Go value of type {}", what, type);
    return;
  }
  error_ = base::Errorf("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what, record_,
                        base::Join(path_, "."), type);
}

DecodeContext::Mark DecodeContext::enter(std::string_view record, std::string_view key) {
  // Saves the outer position before changing it. The record name is replaced while the path grows:
  // entering "launch" of Manifest, then "jar" of LaunchSpec, names the field
  // LaunchSpec.launch.jar.
  Mark mark{record_, path_.size()};
  record_ = std::string(record);
  path_.emplace_back(key);
  return mark;
}

void DecodeContext::leave(const Mark& mark) {
  // Marks must be left in reverse order of entering, because the path is simply cut back to the
  // saved depth.
  record_ = mark.record;
  path_.resize(mark.depth);
}

std::string quoteString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Advanced before the switch because each continue below goes straight to the next turn of
      // the loop.
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    base::Rune r = base::DecodeRune(s, i);
    if (r.code < 0) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    // These two separators are legal in JSON strings but ended a line in older JavaScript, so they
    // are written as escapes.
    if (r.code == 0x2028 || r.code == 0x2029) {
      out += r.code == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
  return out;
}

void Writer::newline() {
  out_ += '\n';
  // Two spaces per open container, so the depth must be up to date before the call.
  out_.append(2 * open_.size(), ' ');
}

void Writer::beginObject() {
  out_ += '{';
  open_.push_back(false);
}

void Writer::key(std::string_view k) {
  // The flag on top of open_ tells whether the container already has content, which puts commas
  // between members and none before the first. An object must be open, and the member's value must
  // be written next.
  if (open_.back()) out_ += ',';
  open_.back() = true;
  newline();
  out_ += quoteString(k);
  out_ += ": ";
}

void Writer::endObject() {
  bool any = open_.back();
  // Popped before the newline so that the brace lines up with the line that opened the object. An
  // empty object stays "{}" on one line.
  open_.pop_back();
  if (any) newline();
  out_ += '}';
}

void Writer::beginArray() {
  out_ += '[';
  open_.push_back(false);
}

// Call before writing each array item; it places the comma and indentation, not the value.
void Writer::element() {
  if (open_.back()) out_ += ',';
  open_.back() = true;
  newline();
}

void Writer::endArray() {
  bool any = open_.back();
  open_.pop_back();
  if (any) newline();
  out_ += ']';
}

void Writer::string(std::string_view s) { out_ += quoteString(s); }

// Appended without quoting or escaping, so the caller must pass finished JSON such as a number,
// true or null.
void Writer::literal(std::string_view text) { out_ += text; }

}  // namespace models::json
