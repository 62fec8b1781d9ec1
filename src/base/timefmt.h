// Time stamps written by the program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with whole seconds and the zone Z: 2026-01-02T03:04:05Z.
std::string RFC3339UTC(SystemTime t);

// The UTC or the local time, to the whole second, in pattern: strftime conversions ("%Y",
// "%m", "%d", "%H", "%M", "%S", ...) and literal text, giving what strftime gives. A pattern
// that is empty or that {fmt} cannot read (braces, unknown conversions) gives "".
std::string FormatUTC(SystemTime t, std::string_view pattern);
std::string FormatLocal(SystemTime t, std::string_view pattern);

}  // namespace base
