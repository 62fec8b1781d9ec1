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
std::string Quote(std::string_view s);

// Text from outside (documents, archives, servers) as logs, errors and dialogs show it: as it
// is when it is printable UTF-8 of at most max bytes; quoted as Quote does when it holds
// anything else; and when longer than max bytes, cut at a character boundary before max
// with "... (N bytes)" after it.
inline constexpr size_t kMaxShownBytes = 256;
std::string Printable(std::string_view s, size_t max = kMaxShownBytes);

// Surrounding white space removed (ASCII and Unicode white space).
std::string_view TrimSpace(std::string_view s);

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// Lower case by full Unicode mapping of every code point; invalid bytes are kept.
std::string ToLowerUnicode(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);

std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Decodes one UTF-8 code point at s[pos]; returns the code point and its length in bytes,
// or -1 and 1 for an invalid byte.
struct Rune {
  int32_t code;
  size_t size;
};
Rune DecodeRune(std::string_view s, size_t pos);
void AppendRune(std::string& out, int32_t code);

// True for Unicode white space (Go's unicode.IsSpace).
bool IsSpace(int32_t code);

}  // namespace base
