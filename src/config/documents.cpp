// Decoding and validating update documents, and choosing the local baseline.
#include "config/documents.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "base/strings.h"
#include "paths/files.h"

namespace config {
namespace {

// A parsed timestamp: seconds since the Unix epoch and nanoseconds within the second.
struct Instant {
  // The defaulted comparison goes through the members in order, so seconds must stay declared
  // before nanos.
  int64_t seconds = 0;
  int64_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

// Quoting as the time parser's messages do: \" and \\ escaped, bytes outside printable
// ASCII as \xNN.
std::string quoteTime(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c < ' ') {
      size_t width = 1;
      if (c >= 0x80) {
        // An invalid sequence has a negative code and is taken one byte at a time; a valid one is
        // escaped whole, so "é" in UTF-8 becomes \xc3\xa9.
        base::Rune r = base::DecodeRune(s, i);
        width = r.code < 0 ? 1 : r.size;
      }
      for (size_t j = 0; j < width; ++j) {
        auto b = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
      }
      i += width;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
  return out;
}

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The decimal digits at the start of s, at most max_digits of them (few enough for int64),
// and how many there are; width 0 when s does not start with a digit (a sign is not one).
struct LeadingDigits {
  int64_t value = 0;
  size_t width = 0;
};
LeadingDigits leadingDigits(std::string_view s, size_t max_digits) {
  LeadingDigits d;
  // from_chars would accept a leading minus for a signed value, so the first character is checked
  // beforehand.
  if (!isDigit(s, 0)) return d;
  auto [end, ec] = std::from_chars(s.data(), s.data() + std::min(s.size(), max_digits), d.value);
  if (ec == std::errc()) d.width = static_cast<size_t>(end - s.data());
  return d;
}

// A two-digit number at the start of s, or a one-digit one when not fixed; s advances past it.
// On failure out and s are left as they were.
bool getNumber(std::string_view& s, bool fixed, int& out) {
  LeadingDigits d = leadingDigits(s, 2);
  // With fixed set, "7" is refused; without it, "7:" gives 7 and leaves ":".
  if (d.width == 0 || (fixed && d.width < 2)) return false;
  out = static_cast<int>(d.value);
  s.remove_prefix(d.width);
  return true;
}

// The month must be 1 to 12, since it indexes the table; parseRFC3339 has refused other months
// before it calls this. 2000 counts as a leap year, 1900 does not.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so that a leap
// day falls at the end, and grouped into eras of 400 years, or 146097 days. For 1970-01-01: y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Parses text in the layout 2006-01-02T15:04:05Z07:00, accepting a fractional second after
// the seconds. Errors read as the reference time parser's: `parsing time "<text>" as
// "<layout>": cannot parse "<rest>" as "<element>"`, or `parsing time "<text>": month out
// of range` and the like.
base::Result<Instant> parseRFC3339(std::string_view text) {
  struct Chunk {
    std::string_view prefix;
    std::string_view element;
  };
  // Each step eats a literal prefix and then the element named by its part of the layout. The
  // last, empty pair checks that no text is left over.
  static constexpr Chunk kChunks[] = {{"", "2006"}, {"-", "01"}, {"-", "02"},    {"T", "15"},
                                      {":", "04"},  {":", "05"}, {"", "Z07:00"}, {"", ""}};
  auto cannotParse = [&](std::string_view rest, std::string_view element) {
    return base::Fail(base::Errorf("parsing time {} as {}: cannot parse {} as {}", quoteTime(text),
                                   quoteTime(kRFC3339Layout), quoteTime(rest), quoteTime(element)));
  };
  auto outOfRange = [&](std::string_view what) {
    return base::Fail(base::Errorf("parsing time {}: {} out of range", quoteTime(text), what));
  };

  std::string_view value = text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0, offset = 0;
  for (const Chunk& chunk : kChunks) {
    for (char c : chunk.prefix) {
      if (value.empty() || value[0] != c) return cannotParse(value, chunk.prefix);
      value.remove_prefix(1);
    }
    if (chunk.element.empty()) {
      if (!value.empty())
        return base::Fail(base::Errorf("parsing time {}: extra text: {}", quoteTime(text), quoteTime(value)));
      break;
    }
    // Kept because the branches below shorten value as they read; a failure must quote the text
    // from the start of the element.
    std::string_view hold = value;
    bool ok = true;
    std::string_view range;
    if (chunk.element == "2006") {
      LeadingDigits d = leadingDigits(value, 4);
      ok = d.width == 4;
      if (ok) {
        year = static_cast<int>(d.value);
        value.remove_prefix(4);
      }
    } else if (chunk.element == "01") {
      ok = getNumber(value, true, month);
      if (ok && (month < 1 || month > 12)) range = "month";
    } else if (chunk.element == "02") {
      // The day's range depends on month and year and is checked after the loop, so a syntax error
      // later in the text is reported before a bad day.
      ok = getNumber(value, true, day);
    } else if (chunk.element == "15") {
      ok = getNumber(value, false, hour);
      if (ok && hour >= 24) range = "hour";
    } else if (chunk.element == "04") {
      ok = getNumber(value, true, minute);
      if (ok && minute >= 60) range = "minute";
    } else if (chunk.element == "05") {
      ok = getNumber(value, true, second);
      if (ok && second >= 60) {
        // A fraction is read only if a digit follows the point or comma. A bare "." stays in value
        // and then fails as the zone.
        range = "second";
      } else if (ok && value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigit(value, 1)) {
        size_t n = 2;
        while (isDigit(value, n)) ++n;
        // Digits beyond nanoseconds are dropped.
        LeadingDigits digits = leadingDigits(value.substr(1), 9);
        nanos = digits.value;
        // Scales the digits read to nanoseconds: ".5" has value 5 and width 1, so eight
        // multiplications give 500000000.
        for (size_t i = digits.width; i < 9; ++i) nanos *= 10;
        // n counts the separator and all the digits, including those past the ninth, so that the
        // zone comes next.
        value.remove_prefix(n);
      }
    } else {  // Z07:00
      if (!value.empty() && value[0] == 'Z') {
        value.remove_prefix(1);
      } else if (value.size() < 6 || value[3] != ':') {
        ok = false;
      } else {
        char sign = value[0];
        std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
        value.remove_prefix(6);
        int oh = 0, om = 0;
        ok = getNumber(hh, true, oh) && getNumber(mm, true, om);
        if (oh > 24) range = "time zone offset hour";
        if (om > 60) range = "time zone offset minute";
        // In seconds: "+05:30" gives (5 * 60 + 30) * 60 = 19800.
        offset = (oh * 60 + om) * 60;
        if (sign == '-') {
          offset = -offset;
        } else if (sign != '+') {
          ok = false;
        }
      }
    }
    // The range is tested before ok, so a zone that has both faults is reported as out of range.
    if (!range.empty()) return outOfRange(range);
    if (!ok) return cannotParse(hold, chunk.element);
  }
  if (day < 1 || day > daysIn(month, year)) return outOfRange("day");
  Instant t;
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00 UTC.
  t.seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  return t;
}

// Keeps candidate when it is a valid document of the local channel with a higher sequence
// than the current best.
void considerCandidate(base::Logger& logger, std::string_view bytes, std::string_view label,
                       const Config& local, std::optional<VerifiedUpdate>& best) {
  // Decoding also validates, so an expired document or one without a required part drops out here
  // with a log line.
  base::Result<Config> decoded = DecodeConfigDocument(bytes);
  if (!decoded) {
    logger.Logf("{} config ignored: {}", label, decoded.error());
    return;
  }
  if (decoded->Manifest.Channel != local.Manifest.Channel) {
    logger.Logf("{} config channel {} ignored", label, base::Quote(decoded->Manifest.Channel));
    return;
  }
  // Only a strictly higher sequence replaces the best, so on equal sequences the candidate
  // considered first stays.
  if (!best || decoded->Manifest.Sequence > best->Config.Manifest.Sequence)
    best = VerifiedUpdate{std::move(*decoded)};
}

}  // namespace

namespace {

base::Result<Instant> parseValidUntil(std::string_view text) {
  return TRY_WRAP("invalid valid_until", parseRFC3339(text));
}

}  // namespace

base::Result<void> CheckValidUntilForm(std::string_view text) {
  // Only the form counts here: the parsed time is dropped without a look at the clock, so a time
  // in the past passes.
  TRY(parseValidUntil(text));
  return {};
}

base::Result<void> checkValidUntil(std::string_view text, base::SystemTime now) {
  if (text.empty()) return {};
  Instant until = TRY(parseValidUntil(text));
  auto since_epoch = now.time_since_epoch();
  // floor, unlike a plain cast, rounds down before the epoch as well, so the remainder is not
  // negative: -0.5 s becomes -1 s and 500000000 ns, the same form that parseRFC3339 produces.
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  Instant current{whole.count(),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count()};
  if (current > until) return base::Fail(base::Errorf("document expired at {}", text));
  return {};
}

// Stops at the first failing check, so the order decides which message is seen. The expiry check
// comes last and uses the current time, so the same document can pass today and fail later.
base::Result<void> validateManifest(const models::Manifest& m) {
  if (m.Schema < 1) return base::Fail(base::NewError("config schema is required"));
  if (m.Channel.empty()) return base::Fail(base::NewError("config channel is required"));
  if (m.Version.empty()) return base::Fail(base::NewError("config version is required"));
  if (m.Sequence < 1) return base::Fail(base::NewError("config sequence is required"));
  if (m.Launcher.SHA256.empty()) return base::Fail(base::NewError("launcher sha256 is required"));
  if (m.Runtimes.empty()) return base::Fail(base::NewError("at least one runtime is required"));
  return checkValidUntil(m.ValidUntil);
}

base::Result<Config> DecodeConfigDocument(std::string_view bytes) {
  // Starting from the defaults lets a document leave settings out. Normalizing comes before
  // validating, so the checks see the values that the caller will get.
  Config cfg = DefaultConfig();
  TRY(DecodeConfigOnto(bytes, cfg));
  normalizeConfig(cfg);
  TRY(validateManifest(cfg.Manifest));
  return cfg;
}

std::optional<VerifiedUpdate> LoadBaselineUpdate(base::Logger& logger, const paths::Layout& layout,
                                                 const Config& local,
                                                 const std::optional<trust::Root>& root) {
  std::optional<VerifiedUpdate> best;
  // The bundled file goes first because considerCandidate keeps the earlier one on a tie: with
  // sequence 7 in both, the bundled document wins.
  if (!local.raw.empty()) considerCandidate(logger, local.raw, "bundled", local, best);
  base::Result<std::string> cached = paths::ReadFile(layout.ConfigCacheFile);
  if (!cached) {
    // A missing cache is an ordinary state and is not logged; other read errors are.
    if (!base::Is(cached.error(), std::errc::no_such_file_or_directory))
      logger.Logf("cached config ignored: {}", cached.error());
    return best;
  }
  if (root) {
    auto signature = paths::ReadFile(layout.ConfigSignatureCacheFile);
    // The signature is checked over the raw cached bytes, before they are decoded. An unreadable
    // or missing signature file counts as a failed check, and the result is then the bundled
    // document, or nothing.
    base::Result<void> verified =
        signature ? trust::CheckSignedBy(*root, *cached, *signature) : base::Fail(signature.error());
    if (!verified) {
      logger.Logf("cached config ignored: unverified: {}", verified.error());
      return best;
    }
  }
  considerCandidate(logger, *cached, "cached", local, best);
  return best;
}

}  // namespace config
