#include "downloader/errors.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <limits>

#include "base/strings.h"

namespace downloader {

base::Error newHTTPStatusError(int statusCode, base::Duration retryAfter) {
  return base::WithDetail(fmt::format("HTTP {}", statusCode), HttpStatusError(statusCode, retryAfter));
}

base::Error AllEndpointsFailed(models::Endpoint lastEndpoint, std::optional<base::Error> lastError,
                               std::optional<base::Error> err) {
  AllEndpointsFailedError detail;
  detail.LastEndpoint = std::move(lastEndpoint);
  detail.LastError = std::move(lastError);
  if (!err) return base::WithDetail("all endpoints failed", std::move(detail));
  std::string message = err->Message();
  return base::WithDetail(std::move(message), std::move(detail), {*err});
}

bool retryableHTTPStatus(int code) {
  switch (code) {
    case 403:
    case 408:
    case 409:
    case 423:
    case 425:
    case 429:
      return true;
    default:
      return code >= 500 && code <= 599;
  }
}

namespace {

bool isCertificateFailure(int curlCode) {
  switch (curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isRetryable(const base::Error& err) {
  if (base::IsPermanent(err)) return false;
  if (auto* status = base::Find<HttpStatusError>(err)) return retryableHTTPStatus(status->statusCode);
  bool certificate = err.Any([](const base::Error& e) {
    auto* t = dynamic_cast<const TransportError*>(e.Detail());
    return t && isCertificateFailure(t->curlCode);
  });
  if (certificate) return false;
  return !base::IsContextCanceled(err);
}

namespace {

// A strict reader of the three HTTP date forms. Names of days and months match without
// regard to case; the weekday is checked for form only.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }
  // Exactly `width` digits, or 1..2 digits when width is 0.
  bool number(int width, int& out) {
    size_t start = pos_;
    size_t max = width ? size_t(width) : 2;
    while (pos_ < s_.size() && pos_ - start < max && std::isdigit(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
    size_t got = pos_ - start;
    if (got == 0 || (width && got != size_t(width))) return false;
    out = 0;
    for (size_t i = start; i < pos_; ++i) out = out * 10 + (s_[i] - '0');
    return true;
  }
  // One of the names, compared without case; out is its index.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, int& out) {
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      if (s_.size() - pos_ < n.size()) continue;
      if (base::ToLowerASCII(s_.substr(pos_, n.size())) == base::ToLowerASCII(n)) {
        pos_ += n.size();
        out = int(i);
        return true;
      }
    }
    return false;
  }
  // A zone abbreviation of three to five capital letters; read as UTC.
  bool zone() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= 'A' && s_[pos_] <= 'Z') ++pos_;
    size_t n = pos_ - start;
    return n >= 3 && n <= 5;
  }
  bool time(int& h, int& m, int& sec) {
    return number(0, h) && literal(":") && number(2, m) && literal(":") && number(2, sec);
  }
  bool end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid(const civil& c) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (c.month < 1 || c.month > 12 || c.day < 1) return false;
  int days = kDays[c.month - 1] + (c.month == 2 && leap(c.year) ? 1 : 0);
  return c.day <= days && c.hour < 24 && c.minute < 60 && c.second < 60;
}

// Seconds since 1970-01-01T00:00:00Z.
int64_t unixSeconds(const civil& c) {
  int64_t y = c.year - (c.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (c.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<civil> parseFixDate(std::string_view v) {
  DateReader r(v);
  civil c;
  int wd = 0;
  if (r.name(kShortDays, wd) && r.literal(", ") && r.number(2, c.day) && r.literal(" ") &&
      r.name(kMonths, c.month) && r.literal(" ") && r.number(4, c.year) && r.literal(" ") &&
      r.time(c.hour, c.minute, c.second) && r.literal(" GMT") && r.end()) {
    ++c.month;
    return c;
  }
  return std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<civil> parseRFC850(std::string_view v) {
  DateReader r(v);
  civil c;
  int wd = 0;
  if (r.name(kLongDays, wd) && r.literal(", ") && r.number(2, c.day) && r.literal("-") &&
      r.name(kMonths, c.month) && r.literal("-") && r.number(2, c.year) && r.literal(" ") &&
      r.time(c.hour, c.minute, c.second) && r.literal(" ") && r.zone() && r.end()) {
    ++c.month;
    c.year += c.year >= 69 ? 1900 : 2000;
    return c;
  }
  return std::nullopt;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<civil> parseAsctime(std::string_view v) {
  DateReader r(v);
  civil c;
  int wd = 0;
  if (!(r.name(kShortDays, wd) && r.literal(" ") && r.name(kMonths, c.month) && r.literal(" ")))
    return std::nullopt;
  r.literal(" ");  // a one-digit day is padded with a blank
  if (r.number(0, c.day) && r.literal(" ") && r.time(c.hour, c.minute, c.second) && r.literal(" ") &&
      r.number(4, c.year) && r.end()) {
    ++c.month;
    return c;
  }
  return std::nullopt;
}

std::optional<int64_t> parseInteger(std::string_view v) {
  size_t i = 0;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    i = 1;
  }
  if (i == v.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < v.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(v[i]))) return std::nullopt;
    int digit = v[i] - '0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

base::Duration parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = base::TrimSpace(value);
  if (value.empty()) return {};
  if (auto seconds = parseInteger(value)) {
    if (*seconds <= 0) return {};
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    return std::chrono::seconds(std::min(*seconds, kMaxSeconds));
  }
  std::optional<civil> date = parseFixDate(value);
  if (!date) date = parseRFC850(value);
  if (!date) date = parseAsctime(value);
  if (!date || !valid(*date)) return {};
  // Compared in whole seconds first so that far dates cannot overflow the nanosecond range.
  int64_t moment = unixSeconds(*date);
  int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (moment < nowSeconds) return {};
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (moment - nowSeconds > kMaxSeconds) return base::Duration::max();
  auto wait =
      std::chrono::seconds(moment - nowSeconds) - (now.time_since_epoch() - std::chrono::seconds(nowSeconds));
  if (wait <= base::Duration::zero()) return {};
  return std::chrono::duration_cast<base::Duration>(wait);
}

std::string retryMessage(std::string_view message, int attempt, int attempts) {
  return fmt::format("{}\nПовторная попытка {}/{}...", base::TrimSpace(message), attempt, attempts);
}

}  // namespace downloader
