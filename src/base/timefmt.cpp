#include "base/timefmt.h"

#include <fmt/chrono.h>

#include <ctime>

namespace base {

namespace {

std::tm utcTm(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::tm localTm(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// A broken-down time is formatted rather than the time point itself: {fmt} releases differ
// on the zone and the fraction of a second they give a time point.
std::string formatTm(const std::tm& tm, std::string_view pattern) {
  if (pattern.empty()) return {};
  std::string spec;
  spec.reserve(pattern.size() + 3);
  spec.append("{:").append(pattern).append("}");
  try {
    return fmt::format(fmt::runtime(spec), tm);
  } catch (const fmt::format_error&) {
    return {};
  }
}

}  // namespace

std::string FormatUTC(SystemTime t, std::string_view pattern) { return formatTm(utcTm(t), pattern); }

std::string FormatLocal(SystemTime t, std::string_view pattern) { return formatTm(localTm(t), pattern); }

std::string RFC3339UTC(SystemTime t) { return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utcTm(t)); }

}  // namespace base
