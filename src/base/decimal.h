// Reading whole decimal numbers from text.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace base {

// The integer that the whole of text writes in decimal digits, with a leading "-" for a
// signed T; nothing for an empty text, any other character (a "+", space, a fraction) or a
// value outside T.
template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace base
