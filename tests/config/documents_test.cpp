// Decoding and validation of update documents, and the expiry check.
#include "config/documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/matchers.h"

namespace config {
namespace {

using namespace std::chrono;
using testsupport::HasMessage;
using testsupport::IsOk;

// A valid document body; extra is spliced in before the closing brace.
std::string document(const std::string& extra = "") {
  // The text passed as extra has to begin with a comma, since it follows the last key. It may
  // repeat a key of the body, as the refusal with "sequence": "3" does, where the repeated value
  // is the one complained about.
  return R"({"schema": 1, "channel": "stable", "version": "1.0", "sequence": 3,
    "runtimes": [{"id": "jre", "os": "linux", "arch": "386", "target_dir": "jre8", "file": {"name": "j.zip", "sha256": "aa"}}],
    "launcher": {"name": "Launcher.jar", "sha256": "bb"})" +
         extra + "}";
}

TEST(DecodeConfigDocumentTest, ValidDocumentCarriesDefaults) {
  auto cfg = DecodeConfigDocument(document());
  ASSERT_THAT(cfg, IsOk());
  EXPECT_EQ(cfg->Manifest.Sequence, 3);
  EXPECT_EQ(cfg->Manifest.Channel, "stable");
  EXPECT_EQ(cfg->BaseEndpoints.size(), 5u);
  EXPECT_EQ(cfg->UI.CloseText, "Закрыть");
  EXPECT_EQ(cfg->UI.Links.size(), 3u);
  EXPECT_EQ(cfg->GlobalTimeoutSeconds, 1800);
  // Unlike LoadConfig, decoding a document does not keep its text.
  EXPECT_EQ(cfg->raw, "");

  auto without_channel = DecodeConfigDocument(R"({"schema": 1, "version": "1", "sequence": 1,
      "runtimes": [{}], "launcher": {"sha256": "x"}})");
  ASSERT_THAT(without_channel, IsOk());
  // A missing channel is filled in before the manifest is checked. The error for an empty one is
  // therefore tested on validateManifest directly, further down.
  EXPECT_EQ(without_channel->Manifest.Channel, "stable");

  auto with_mirrors =
      DecodeConfigDocument(document(R"(, "base_endpoints": [{"id": "m", "base_url": "https://m"}])"));
  ASSERT_THAT(with_mirrors, IsOk());
  ASSERT_EQ(with_mirrors->BaseEndpoints.size(), 1u);
  // Mirrors in a document are laid over the defaults by position, as in the local file: the id is
  // the given "m", but the missing name is that of the first default.
  EXPECT_EQ(with_mirrors->BaseEndpoints[0].Name, "Launcher 1");
}

// Only the first broken rule is reported: the second case lacks schema, version and sequence and
// hears about the schema. A value of the wrong type fails earlier, in the decoder.
// DecodeConfigDocument takes no time to compare with, so the expired case uses a date long past.
TEST(DecodeConfigDocumentTest, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"channel": "stable"})", "config schema is required"},
      {R"({"schema": 0, "version": "", "sequence": 0})", "config schema is required"},
      {R"({"schema": 1, "sequence": 1})", "config version is required"},
      {R"({"schema": 1, "version": "1", "sequence": 0})", "config sequence is required"},
      {R"({"schema": 1, "version": "1", "sequence": -4})", "config sequence is required"},
      {R"({"schema": 1, "channel": "stable", "version": "1", "sequence": 1})", "launcher sha256 is required"},
      {R"({"schema": 1, "version": "1", "sequence": 1, "launcher": {"sha256": "x"}})",
       "at least one runtime is required"},
      {R"({"schema": 1, "version": "1", "sequence": 1, "launcher": {"sha256": "x"}, "runtimes": []})",
       "at least one runtime is required"},
      {document(R"(, "valid_until": "2000-01-01T00:00:00Z")"), "document expired at 2000-01-01T00:00:00Z"},
      {document(R"(, "valid_until": "soon")"),
       R"(invalid valid_until: parsing time "soon" as "2006-01-02T15:04:05Z07:00": cannot parse "soon" as "2006")"},
      {document(R"(, "sequence": "3")"),
       "json: cannot unmarshal string into Go struct field Config.sequence of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cfg = DecodeConfigDocument(c.text);
    EXPECT_THAT(cfg, HasMessage(c.error));
  }
}

// Each case spoils a manifest that passes. Those that spoil several things at once fix which error
// wins: channel before version, sha256 before runtimes, runtimes before expiry.
TEST(ValidateManifestTest, ChecksInOrder) {
  models::Manifest valid;
  valid.Schema = 1;
  valid.Channel = "stable";
  valid.Version = "1";
  valid.Sequence = 1;
  // Any text will do, as only an empty one is refused; in the same way a single RuntimeSpec
  // without values is enough for the list below.
  valid.Launcher.SHA256 = "x";
  valid.Runtimes = {models::RuntimeSpec{}};
  ASSERT_THAT(validateManifest(valid), IsOk());

  struct Case {
    const char* name;
    std::function<void(models::Manifest&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"schema", [](models::Manifest& m) { m.Schema = 0; }, "config schema is required"},
      {"channel", [](models::Manifest& m) { m.Channel.clear(); }, "config channel is required"},
      {"channel before version",
       [](models::Manifest& m) {
         m.Channel.clear();
         m.Version.clear();
         m.Runtimes.clear();
       },
       "config channel is required"},
      {"version", [](models::Manifest& m) { m.Version.clear(); }, "config version is required"},
      {"sequence", [](models::Manifest& m) { m.Sequence = 0; }, "config sequence is required"},
      {"sha256 before runtimes",
       [](models::Manifest& m) {
         m.Launcher.SHA256.clear();
         m.Runtimes.clear();
       },
       "launcher sha256 is required"},
      {"runtimes before expiry",
       [](models::Manifest& m) {
         m.Runtimes.clear();
         // This is not a timestamp, so if the expiry were checked first, the error would speak of
         // an invalid valid_until instead.
         m.ValidUntil = "x";
       },
       "at least one runtime is required"},
      {"expiry", [](models::Manifest& m) { m.ValidUntil = "1999-12-31T23:59:59Z"; },
       "document expired at 1999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so that one change does not reach the next.
    models::Manifest m = valid;
    c.change(m);
    auto r = validateManifest(m);
    EXPECT_THAT(r, HasMessage(c.error));
  }
}

TEST(CheckValidUntilTest, ExpiryAgainstNow) {
  // The 600 milliseconds make fractions count: a limit of 00:00:00Z on the same day is already 0.6
  // seconds past.
  const system_clock::time_point now = sys_days{year{2030} / 1 / 1} + milliseconds(600);  // 00:00:00.6Z
  struct Case {
    const char* text;
    bool valid;
  };
  // An empty text means no limit. A limit equal to now still holds, and one nanosecond less,
  // .599999999, has expired. Offsets are taken into account before comparing: 03:00:00.6+03:00 is
  // exactly now, and 21:00:01-03:00 on the last day of 2029 is 00:00:01Z on the next. A comma may
  // stand for the point before the fraction.
  const Case cases[] = {
      {"", true},
      {"2030-01-01T00:00:01Z", true},
      {"2029-12-31T23:59:59Z", false},
      {"2030-01-01T00:00:00Z", false},
      {"2030-01-01T00:00:00.6Z", true},  // exactly now
      {"2030-01-01T00:00:00.600000000Z", true},
      {"2030-01-01T00:00:00.599999999Z", false},
      {"2030-01-01T00:00:00.7Z", true},
      {"2030-01-01T00:00:00,7Z", true},
      {"2030-01-01T03:00:00.6+03:00", true},
      {"2030-01-01T03:00:00.5+03:00", false},
      {"2029-12-31T21:00:01-03:00", true},
      {"2029-12-31T20:59:59-03:00", false},
      {"2031-02-28T10:00:00Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = checkValidUntil(c.text, now);
    if (c.valid) {
      EXPECT_THAT(r, IsOk());
    } else {
      // The message repeats the text as the document gave it, with its own offset, and does not
      // convert it to UTC.
      EXPECT_THAT(r, HasMessage(std::string("document expired at ") + c.text));
    }
  }
}

// The errors have the form of Go's time.Parse. Text that does not fit the layout is reported with
// the unread rest and the layout part expected there: "2030-1-01" stops at "1-01T00:00:00Z", where
// two digits of a month are due. Numbers that can be read but cannot be right, such as month 13,
// are "out of range".
TEST(CheckValidUntilTest, TextsThatAreNotTimestamps) {
  const std::string prefix = "invalid valid_until: parsing time ";
  struct Case {
    const char* text;
    std::string error;
  };
  // An offset needs its colon, so "+0300" is refused. In the last case quotes get a backslash, and
  // each byte outside ASCII is shown as \x and two hex digits.
  const Case cases[] = {
      {"2030-01-01", R"("2030-01-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"tomorrow", R"("tomorrow" as "2006-01-02T15:04:05Z07:00": cannot parse "tomorrow" as "2006")"},
      {"2030-01-01 00:00:00Z",
       R"("2030-01-01 00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 00:00:00Z" as "T")"},
      {"2030-01-01T00:00:00",
       R"("2030-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2030-01-01T00:00:00+0300",
       R"("2030-01-01T00:00:00+0300" as "2006-01-02T15:04:05Z07:00": cannot parse "+0300" as "Z07:00")"},
      {"2030-1-01T00:00:00Z",
       R"("2030-1-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T00:00:00Z" as "01")"},
      {"2030-13-01T00:00:00Z", R"("2030-13-01T00:00:00Z": month out of range)"},
      {"2030-02-29T00:00:00Z", R"("2030-02-29T00:00:00Z": day out of range)"},
      {"2030-01-01T24:00:00Z", R"("2030-01-01T24:00:00Z": hour out of range)"},
      {"2030-01-01T00:00:60Z", R"("2030-01-01T00:00:60Z": second out of range)"},
      {"2030-01-01T00:00:00Zjunk", R"("2030-01-01T00:00:00Zjunk": extra text: "junk")"},
      {"\"день\"",
       R"("\"\xd0\xb4\xd0\xb5\xd0\xbd\xd1\x8c\"" as "2006-01-02T15:04:05Z07:00": cannot parse "\"\xd0\xb4\xd0\xb5\xd0\xbd\xd1\x8c\"" as "2006")"},
  };
  // Lies well before every date in the table, so a refusal can come only from the text and not
  // from expiry. The leap day in 2032 at the end passes for the same reason, while 2030 has no 29
  // February.
  const system_clock::time_point now = sys_days{year{2000} / 1 / 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = checkValidUntil(c.text, now);
    EXPECT_THAT(r, HasMessage(prefix + c.error));
  }
  // A leap day is a valid date.
  EXPECT_THAT(checkValidUntil("2032-02-29T00:00:00Z", now), IsOk());
}

}  // namespace
}  // namespace config
