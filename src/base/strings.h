// Text helpers shared by every component. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text in double quotes with Go's escaping: printable Unicode kept, \" \\ \a \b \f \n
// \r \t \v, \xNN for bytes that are not valid UTF-8 and ASCII controls, \uNNNN and
// \UNNNNNNNN for other non-printable code points.
std::string quote(std::string_view s);

// Surrounding white space removed (ASCII and Unicode white space).
std::string_view trim_space(std::string_view s);

std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

// Lower case by full Unicode mapping of every code point; invalid bytes are kept.
std::string to_lower_unicode(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Decodes one UTF-8 code point at s[pos]; returns the code point and its length in bytes,
// or -1 and 1 for an invalid byte.
struct Rune {
  int32_t code;
  size_t size;
};
Rune decode_rune(std::string_view s, size_t pos);
void append_rune(std::string& out, int32_t code);

// True for Unicode white space (Go's unicode.IsSpace).
bool is_space(int32_t code);

}  // namespace base
