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

std::string format_utc(SystemTime t, const char* pattern) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return format_tm(tm, pattern);
}

std::string format_local(SystemTime t, const char* pattern) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return format_tm(tm, pattern);
}

std::string rfc3339_utc(SystemTime t) { return format_utc(t, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace base
