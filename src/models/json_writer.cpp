// The written JSON form: indentation and string escapes.
#include "models/json_writer.h"

#include "base/strings.h"

namespace models::json {

std::string quoteString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Advances first, because each escape case below continues the outer loop directly.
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
      // Skips a single byte, so each undecodable byte gets its own escape and decoding resumes
      // right after it.
      i += 1;
      continue;
    }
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
  // Two spaces per open container, so two nested levels indent by four.
  out_.append(2 * open_.size(), ' ');
}

void Writer::beginObject() {
  out_ += '{';
  open_.push_back(false);
}

void Writer::key(std::string_view k) {
  // Needs an open container, as back() on an empty vector is undefined; the flag keeps a comma off
  // the first member.
  if (open_.back()) out_ += ',';
  open_.back() = true;
  newline();
  out_ += quoteString(k);
  out_ += ": ";
}

void Writer::endObject() {
  bool any = open_.back();
  // Popped before newline() so the brace lines up with the line that opened the object; an empty
  // object stays {}.
  open_.pop_back();
  if (any) newline();
  out_ += '}';
}

void Writer::beginArray() {
  out_ += '[';
  open_.push_back(false);
}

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

// Appended unescaped, so the caller must pass text that is already valid JSON.
void Writer::literal(std::string_view text) { out_ += text; }

}  // namespace models::json
