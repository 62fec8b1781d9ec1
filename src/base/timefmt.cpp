#include "base/timefmt.h"

#include <ctime>

namespace base {

namespace {
std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string FormatUTC(SystemTime t, const char* pattern) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return format_tm(tm, pattern);
}

std::string FormatLocal(SystemTime t, const char* pattern) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return format_tm(tm, pattern);
}

std::string RFC3339UTC(SystemTime t) { return FormatUTC(t, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace base
