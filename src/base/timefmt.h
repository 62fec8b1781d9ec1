// Time stamps written by the program.
#pragma once

#include <chrono>
#include <string>

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with whole seconds and the zone Z: 2026-01-02T03:04:05Z.
std::string RFC3339UTC(SystemTime t);

// strftime of the UTC or the local time.
std::string FormatUTC(SystemTime t, const char* pattern);
std::string FormatLocal(SystemTime t, const char* pattern);

}  // namespace base
