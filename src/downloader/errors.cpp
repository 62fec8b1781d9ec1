#include "downloader/errors.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>

#include "base/decimal.h"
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

TransportKind transportKindOf(int curlCode) {
  if (isCertificateFailure(curlCode)) return TransportKind::Certificate;
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return TransportKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportKind::Timeout;
    default:
      return TransportKind::Other;
  }
}

const TransportError* FindCertificateFailure(const base::Error& err) {
  const TransportError* found = nullptr;
  err.Any([&](const base::Error& e) {
    auto* t = dynamic_cast<const TransportError*>(e.Detail());
    if (t && isCertificateFailure(t->curlCode)) found = t;
    return found != nullptr;
  });
  return found;
}

bool isRetryable(const base::Error& err) {
  if (base::IsPermanent(err)) return false;
  // A proxy's refusal is retried as the same answer from a server would be.
  if (auto* proxy = base::Find<ProxyError>(err))
    return proxy->connectStatus == 0 || retryableHTTPStatus(proxy->connectStatus);
  if (auto* status = base::Find<HttpStatusError>(err)) return retryableHTTPStatus(status->statusCode);
  bool certificate = err.Any([](const base::Error& e) {
    auto* t = dynamic_cast<const TransportError*>(e.Detail());
    return t && isCertificateFailure(t->curlCode);
  });
  if (certificate) return false;
  return !base::IsContextCanceled(err);
}

namespace {

// Whole seconds: digits with an optional sign, or nothing when the text is anything else or
// out of range.
std::optional<int64_t> parseSeconds(std::string_view v) {
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-')) return std::nullopt;
  }
  return base::ParseDecimal<int64_t>(v);
}

// libcurl's reading of an HTTP date, in seconds since 1970, or nothing. curl_getdate comes
// with libcurl's own time_t: Debian's 32-bit libcurl returns a 32-bit long while this
// program is built with a 64-bit time_t, so there it is called as what it is; otherwise its
// failure (-1) would read as a moment in 2106.
std::optional<int64_t> curlDate(const std::string& text) {
  long seconds = 0;
  if constexpr (sizeof(time_t) == sizeof(long)) {
    seconds = curl_getdate(text.c_str(), nullptr);
  } else {
    using LongGetDate = long (*)(const char*, const void*);
    auto getDate = reinterpret_cast<LongGetDate>(reinterpret_cast<void (*)()>(&curl_getdate));
    seconds = getDate(text.c_str(), nullptr);
  }
  if (seconds == -1) return std::nullopt;
  return seconds;
}

// Seconds since 1970 of a Retry-After date in one of the three HTTP forms ("Sun, 06 Nov 1994
// 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"), or nothing.
// libcurl reads many more layouts; the checks around it keep out what it would take but the
// forms do not allow: a NUL byte (libcurl would stop reading there), the fixed form (a comma
// after the day name) with a one-digit day, another zone or words after it, and a day the
// month does not have, which libcurl carries into the next month ("31 Feb").
std::optional<int64_t> parseHTTPDate(std::string_view v) {
  if (v.find('\0') != std::string_view::npos) return std::nullopt;
  if (v.size() > 3 && v[3] == ',') {
    bool twoDigitDay = v.size() > 7 && std::isdigit(static_cast<unsigned char>(v[5])) &&
                       std::isdigit(static_cast<unsigned char>(v[6])) && v[7] == ' ';
    if (!twoDigitDay || !v.ends_with(" GMT")) return std::nullopt;
  }
  auto seconds = curlDate(std::string(v));
  if (!seconds) return std::nullopt;
  // Every form names the day before any other number.
  size_t day = v.find_first_of("0123456789");
  unsigned written = 0;
  if (day != std::string_view::npos) std::from_chars(v.data() + day, v.data() + v.size(), written);
  auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(*seconds)));
  const std::chrono::year_month_day date(days);
  if (unsigned(date.day()) != written) return std::nullopt;
  // A year written with four digits is that year: libcurl reads "0038" as 2038.
  for (size_t i = 0; i + 4 <= v.size(); ++i) {
    auto digit = [&](size_t k) { return k < v.size() && std::isdigit(static_cast<unsigned char>(v[k])); };
    if (!digit(i) || (i > 0 && digit(i - 1)) || !digit(i + 1) || !digit(i + 2) || !digit(i + 3) ||
        digit(i + 4))
      continue;
    int year = 0;
    std::from_chars(v.data() + i, v.data() + i + 4, year);
    if (year != int(date.year())) return std::nullopt;
  }
  return seconds;
}

}  // namespace

base::Duration parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = base::TrimSpace(value);
  if (value.empty()) return {};
  if (auto seconds = parseSeconds(value)) {
    if (*seconds <= 0) return {};
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    return std::chrono::seconds(std::min(*seconds, kMaxSeconds));
  }
  auto date = parseHTTPDate(value);
  if (!date) return {};
  // Compared in whole seconds first so that far dates cannot overflow the nanosecond range.
  int64_t moment = *date;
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
