// Quoting of text from outside for logs, errors and dialogs. Quote keeps printable Unicode as
// it is and escapes everything else, bytes that are not valid UTF-8 included (as \xHH), so:
// the result starts and ends with a double quote; its ASCII bytes are printable (0x20..0x7e);
// its other bytes form valid UTF-8 of printable characters only (letters, marks, numbers,
// punctuation, symbols); an input of ASCII bytes only gives printable ASCII only; and reading
// the escapes back gives the input, byte for byte, whatever the input was.
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "property.h"

namespace {

std::optional<uint32_t> hexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

void appendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text a double-quoted literal with Go's escapes stands for; nothing when it is not one
// (no quotes around it, a bare quote, newline or backslash inside, an unknown or short escape,
// a surrogate or a code point beyond U+10FFFF).
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    char kind = q[i + 1];
    i += 2;
    switch (kind) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      default:
        break;
    }
    size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > q.size()) return std::nullopt;
    auto value = hexValue(q.substr(i, digits));
    if (!value) return std::nullopt;
    i += digits;
    if (kind == 'x') {
      out += static_cast<char>(*value);
    } else {
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
      appendUTF8(out, *value);
    }
  }
  return out;
}

// The code point of the UTF-8 sequence at s[i] and its length, by the strict rules (no
// overlong forms, no surrogates, nothing beyond U+10FFFF); nothing for an invalid sequence.
// Written here rather than taken from utf8proc, which Quote itself decodes with.
std::optional<std::pair<uint32_t, size_t>> decodeUTF8(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = byte(0);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  if (lead >= 0xF5 || length == 0 || i + length > s.size()) return std::nullopt;
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair{code, length};
}

bool isPrintableCategory(utf8proc_int32_t c) {
  const char* category = utf8proc_category_string(c);
  return category[0] == 'L' || category[0] == 'M' || category[0] == 'N' || category[0] == 'P' ||
         category[0] == 'S';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = base::Quote(input);

  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
             "Quote({}) gave {}, not a double-quoted text", fuzz::Show(input), fuzz::Show(quoted));
  bool asciiInput = true;
  for (unsigned char c : input) asciiInput = asciiInput && c < 0x80;
  for (size_t i = 0; i < quoted.size();) {
    auto c = static_cast<unsigned char>(quoted[i]);
    if (c < 0x80) {
      FUZZ_CHECK(c >= 0x20 && c <= 0x7e, "Quote({}) gave {}, with byte {:#04x} at {}", fuzz::Show(input),
                 fuzz::Show(quoted), c, i);
      ++i;
      continue;
    }
    FUZZ_CHECK(!asciiInput, "Quote({}) of ASCII gave {}, which is not ASCII", fuzz::Show(input),
               fuzz::Show(quoted));
    auto rune = decodeUTF8(quoted, i);
    FUZZ_CHECK(rune.has_value(), "Quote({}) gave {}, which is not valid UTF-8 at {}", fuzz::Show(input),
               fuzz::Show(quoted), i);
    FUZZ_CHECK(isPrintableCategory(static_cast<utf8proc_int32_t>(rune->first)),
               "Quote({}) gave {}, with the unprintable U+{:04X} at {}", fuzz::Show(input),
               fuzz::Show(quoted), rune->first, i);
    i += rune->second;
  }

  auto back = unquote(quoted);
  FUZZ_CHECK(back.has_value(), "Quote({}) gave {}, which is no valid quoted text", fuzz::Show(input),
             fuzz::Show(quoted));
  FUZZ_CHECK(*back == input, "Quote({}) gave {}, which reads back as {}", fuzz::Show(input),
             fuzz::Show(quoted), fuzz::Show(*back));
  return 0;
}
