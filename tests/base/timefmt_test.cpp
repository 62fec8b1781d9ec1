#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped.h"

namespace base {
namespace {

using namespace std::chrono_literals;

SystemTime at(std::time_t secs) { return std::chrono::system_clock::from_time_t(secs); }

// Every pattern the program writes time stamps with.
const std::vector<const char*> kPatterns = {"%Y-%m-%dT%H:%M:%SZ", "%Y/%m/%d %H:%M:%S ", "%Y%m%d",
                                            "%Y%m%d-%H%M%S"};

// Sets the local time zone for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    env_.emplace("TZ", tz);
    ::tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<testsupport::ScopedEnv> env_;
};

TEST(TimeFormatTest, UniversalTimeInEachPatternOfTheProgram) {
  const SystemTime t = at(1767323045) + 999ms;  // 2026-01-02T03:04:05.999Z
  struct Case {
    SystemTime t;
    const char* pattern;
    std::string want;
  } cases[] = {
      {t, "%Y-%m-%dT%H:%M:%SZ", "2026-01-02T03:04:05Z"},
      {t, "%Y/%m/%d %H:%M:%S ", "2026/01/02 03:04:05 "},
      {t, "%Y%m%d", "20260102"},
      {t, "%Y%m%d-%H%M%S", "20260102-030405"},
      {at(1709251199), "%Y-%m-%dT%H:%M:%SZ", "2024-02-29T23:59:59Z"},
      {at(0), "%Y/%m/%d %H:%M:%S ", "1970/01/01 00:00:00 "},
      {t, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatUTC(c.t, c.pattern), c.want);
  }
  EXPECT_EQ(RFC3339UTC(t), "2026-01-02T03:04:05Z");
}

TEST(TimeFormatTest, LocalTimeFollowsTheZone) {
  std::string inZone, afterMidnight;
  {
    ScopedTimeZone zone("XYZ-5:45");
    inZone = FormatLocal(at(1767323045), "%Y%m%d-%H%M%S");
    afterMidnight = FormatLocal(at(946670400), "%Y%m%d");  // 1999-12-31T20:00:00Z
  }
  EXPECT_EQ(inZone, "20260102-084905");
  EXPECT_EQ(afterMidnight, "20000101");
}

// The program's stamps used to come from strftime; readers of old logs and state files
// expect the very same bytes.
TEST(TimeFormatTest, SameBytesAsStrftime) {
  auto strftimeOf = [](const std::tm& tm, const char* pattern) {
    char buf[128];
    return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
  };
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // About every 81 days up to 2038 (a 32-bit time_t ends there), at odd hours and seconds.
  for (long long s = 0; s < 2145916800; s += 7001317) {
    SCOPED_TRACE(s);
    std::time_t secs = static_cast<std::time_t>(s);
    std::tm utc{}, local{};
    gmtime_r(&secs, &utc);
    localtime_r(&secs, &local);
    for (const char* pattern : kPatterns) {
      ASSERT_EQ(FormatUTC(at(secs), pattern), strftimeOf(utc, pattern)) << pattern;
      ASSERT_EQ(FormatLocal(at(secs), pattern), strftimeOf(local, pattern)) << pattern;
    }
  }
}

}  // namespace
}  // namespace base
