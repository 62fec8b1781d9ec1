// What a fuzz target does when one of its properties does not hold: it prints the property,
// what it saw, and aborts, so that libFuzzer keeps the input as a crash file.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Bytes as a C-like literal, every byte outside printable ASCII as \xHH. Written here rather
// than taken from base so that a fault in the quoting under test cannot hide a report.
inline std::string Show(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out + "\"";
}

[[noreturn]] inline void Fail(const char* condition, const std::string& details) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %s\n%s\n", condition, details.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

// Checks a property; when it does not hold, reports the condition and the formatted details.
#define FUZZ_CHECK(condition, ...)                                        \
  do {                                                                    \
    if (!(condition)) ::fuzz::Fail(#condition, fmt::format(__VA_ARGS__)); \
  } while (0)
