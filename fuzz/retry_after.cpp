// The wait a Retry-After header asks for, from any header value. Properties: the wait is never
// negative and never grows when asked later; a plain number of seconds N asks for exactly N
// seconds (at least the largest representable wait when N is beyond it); a date in the
// preferred HTTP form ("Sun, 06 Nov 1994 08:49:37 GMT") asks for the time until that moment,
// computed here independently of libcurl.
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/errors.h"
#include "property.h"

namespace {

using Clock = std::chrono::system_clock;
using Nanos = std::chrono::nanoseconds;

// Fixed moments with a fraction of a second, so that rounding of the current second shows.
const Clock::time_point kNow{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1'700'000'000) +
                                                                         std::chrono::milliseconds(250))};
const Clock::time_point kLater = kNow + std::chrono::hours(1);

constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;

std::string_view trimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Seconds since 1970 of "Www, DD Mmm YYYY HH:MM:SS GMT" with a real calendar day; nothing for
// any other text.
std::optional<int64_t> fixedHTTPDate(std::string_view s) {
  constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  bool dayName = false;
  for (std::string_view d : kDays) dayName = dayName || s.substr(0, 3) == d;
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (s.substr(8, 3) == kMonths[m]) month = m + 1;
  }
  auto number = [&](size_t at, size_t digits) -> std::optional<int> {
    std::string_view text = s.substr(at, digits);
    if (!allDigits(text)) return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
       second = number(23, 2);
  if (!dayName || month == 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(month),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1) + *hour * 3600 +
         *minute * 60 + *second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const Nanos wait = downloader::parseRetryAfter(value, kNow);
  const Nanos laterWait = downloader::parseRetryAfter(value, kLater);
  FUZZ_CHECK(wait >= Nanos::zero() && laterWait >= Nanos::zero(),
             "{} gave a negative wait: {} ns, {} ns later", fuzz::Show(value), wait.count(),
             laterWait.count());
  FUZZ_CHECK(laterWait <= wait, "{} asks for {} ns now but for {} ns an hour later", fuzz::Show(value),
             wait.count(), laterWait.count());

  const std::string_view trimmed = trimASCIISpace(value);
  if (allDigits(trimmed)) {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), seconds);
    if (ec == std::errc() && end == trimmed.data() + trimmed.size()) {
      const Nanos expected = std::chrono::seconds(std::min(seconds, kMaxSeconds));
      FUZZ_CHECK(seconds > kMaxSeconds ? wait >= expected : wait == expected,
                 "{} seconds gave a wait of {} ns, not {} ns", fuzz::Show(value), wait.count(),
                 expected.count());
      FUZZ_CHECK(laterWait == wait, "{} seconds gave {} ns now and {} ns an hour later", fuzz::Show(value),
                 wait.count(), laterWait.count());
    }
  }

  if (auto moment = fixedHTTPDate(trimmed)) {
    const int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(kNow.time_since_epoch()).count();
    Nanos expected = Nanos::zero();
    if (*moment - nowSeconds > kMaxSeconds - 1) {
      expected = Nanos::max();
    } else if (*moment > nowSeconds) {
      // From the current whole second, so that far moments stay within the nanosecond range.
      expected =
          std::chrono::seconds(*moment - nowSeconds) -
          (std::chrono::duration_cast<Nanos>(kNow.time_since_epoch()) - std::chrono::seconds(nowSeconds));
    }
    FUZZ_CHECK(wait == expected, "{} gave a wait of {} ns, not {} ns", fuzz::Show(value), wait.count(),
               expected.count());
  }
  return 0;
}
