/*
 * Text helpers over UTF-8 held in plain byte strings. The Unicode-aware ones walk the text through
 * DecodeRune, which reports an invalid byte as code -1 with size 1, so their loops move on or stop
 * without losing data. Printable relies on Quote for text that cannot be shown as it is.
 * Positions, sizes and limits count bytes, not characters.
 */
#include "base/strings.h"

#include <utf8proc.h>

#include <algorithm>

namespace base {

// pos must not exceed s.size(), or the remaining length wraps round. The bytes C3 A9 give code
// 0xE9 and size 2; a lone FF gives code -1 and size 1.
Rune DecodeRune(std::string_view s, size_t pos) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0 || cp < 0) return {-1, 1};
  return {cp, static_cast<size_t>(n)};
}

void AppendRune(std::string& out, int32_t code) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(code, buf);
  // For a negative code or one above 0x10FFFF the encoder returns 0, and nothing is appended.
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

namespace {

bool is_print(int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, uint32_t v, int digits) {
  // Highest digit first, padded with zeros: 0xe9 with 4 digits gives "00e9".
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

bool IsSpace(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
  }
  if (cp < 0x100) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string Printable(std::string_view s, size_t max) {
  const bool cut = s.size() > max;
  size_t end = s.size();
  if (cut) {
    // s[end] is the first byte left out. With the bytes 61 C3 A9 62 and max 2 it is A9, a
    // continuation byte, so end steps back to 1 and the result is "a... (4 bytes)".
    end = max;
    // Back to the first byte of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  }
  const std::string_view shown = s.substr(0, end);
  bool plain = true;
  for (size_t i = 0; i < shown.size() && plain;) {
    Rune r = DecodeRune(shown, i);
    plain = r.code >= 0 && is_print(r.code);
    i += r.size;
  }
  // One invalid or unprintable character puts the whole text in quotes, so the result can be
  // longer than max.
  std::string out = plain ? std::string(shown) : Quote(shown);
  if (cut) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.code < 0) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += r.size;
    int32_t c = r.code;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_print(c)) {
      AppendRune(out, c);
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < ' ' || c == 0x7f) {
            out += "\\x";
            append_hex(out, static_cast<uint32_t>(c), 2);
          } else if (c < 0x10000) {
            out += "\\u";
            append_hex(out, static_cast<uint32_t>(c), 4);
          } else {
            out += "\\U";
            append_hex(out, static_cast<uint32_t>(c), 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s, start);
    if (r.code < 0 || !IsSpace(r.code)) break;
    start += r.size;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    Rune r = DecodeRune(s, b);
    // The size check catches stray continuation bytes. In 61 20 A0 the step back lands on the
    // space, whose size 1 does not reach end, so nothing is trimmed.
    if (r.code < 0 || b + r.size != end || !IsSpace(r.code)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ToLowerASCII(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.code < 0) {
      // Invalid bytes are copied unchanged.
      out += s[i];
      i += 1;
      continue;
    }
    if (r.code < 0x80) {
      char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      // The lower-case form may need a different number of bytes, so the text is built anew and
      // not changed in place.
      AppendRune(out, utf8proc_tolower(r.code));
    }
    i += r.size;
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty s gives one empty string.
// LookPath depends on this for empty PATH entries.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace base
