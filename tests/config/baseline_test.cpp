// Choosing the local baseline document among the bundled configuration and the cached copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "config/documents.h"
#include "support/signing.h"
#include "support/tempdir.h"

namespace config {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

std::string document(const std::string& channel, int sequence, const std::string& version,
                     const std::string& extra = "") {
  // extra goes in right before the closing brace, so it has to start with a comma, as in R"(,
  // "valid_until": ...)".
  return R"({"schema": 1, "channel": ")" + channel + R"(", "version": ")" + version + R"(", "sequence": )" +
         std::to_string(sequence) + R"(, "runtimes": [{"id": "jre"}], "launcher": {"sha256": "aa"})" + extra +
         "}";
}

// The logged messages without their date and time prefix.
std::vector<std::string> messages(const std::string& text) {
  // The prefix takes 20 characters, the space after the time included. Lines no longer than that
  // are kept whole, and the empty piece that Split yields after the final newline is dropped.
  std::vector<std::string> out;
  for (const std::string& line : base::Split(text, '\n'))
    if (!line.empty()) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

class BaselineTest : public ::testing::Test {
 protected:
  BaselineTest() : layout(paths::NewLayout(dir.path())) { ::mkdir(layout.UpdaterDir.c_str(), 0755); }

  // Hands the bundled document over as the raw text of the local configuration, and passes no
  // trusted root. The cached copy, if a test wants one, must already be on disk.
  std::optional<VerifiedUpdate> choose(const std::string& bundled, const std::string& channel = "stable") {
    Config local = DefaultConfig();
    local.Manifest.Channel = channel;
    local.raw = bundled;
    return LoadBaselineUpdate(log.logger, layout, local);
  }

  // Must be declared before layout: members are initialised in the order of declaration, and
  // layout is built from dir.path().
  TempDir dir;
  paths::Layout layout;
  base::CapturingLogger log;
};

TEST_F(BaselineTest, HigherSequenceWinsAndBundledWinsTies) {
  struct Case {
    const char* name;
    std::string bundled;  // "" for no file
    std::string cached;   // "" for no cache file
    std::string want;     // version of the chosen document, "" for none
  };
  const Case cases[] = {
      {"nothing", "", "", ""},
      {"bundled only", document("stable", 10, "bundled"), "", "bundled"},
      {"cached only", "", document("stable", 10, "cached"), "cached"},
      {"cached newer", document("stable", 10, "bundled"), document("stable", 12, "cached"), "cached"},
      {"bundled newer", document("stable", 12, "bundled"), document("stable", 10, "cached"), "bundled"},
      {"tie", document("stable", 10, "bundled"), document("stable", 10, "cached"), "bundled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(layout.ConfigCacheFile.c_str());
    if (!c.cached.empty()) write_file(layout.ConfigCacheFile, c.cached);
    // A logger for each row, so that messages from one case cannot show up in the next.
    base::CapturingLogger fresh;
    Config local = DefaultConfig();
    local.raw = c.bundled;
    auto best = LoadBaselineUpdate(fresh.logger, layout, local);
    if (c.want.empty()) {
      EXPECT_FALSE(best.has_value());
    } else {
      ASSERT_TRUE(best.has_value());
      EXPECT_EQ(best->Config.Manifest.Version, c.want);
      EXPECT_EQ(best->Config.raw, "");
      // document() writes no endpoints, so these five do not come from the text of the chosen
      // document.
      EXPECT_EQ(best->Config.BaseEndpoints.size(), 5u);
    }
    // Neither a missing candidate nor one that merely loses on its sequence is worth a message.
    EXPECT_EQ(*fresh.text, "") << "nothing to report";
  }
}

TEST_F(BaselineTest, RejectedCandidatesAreLogged) {
  struct Case {
    const char* name;
    std::string bundled;
    std::string cached;  // "" for no cache file
    std::string channel;
    // The expected messages in order, the bundled document's before the cached one's.
    std::vector<std::string> lines;
    std::string want;  // version chosen
  };
  const Case cases[] = {
      {"updater settings only",
       R"({"app_name": "Q", "channel": "stable"})",
       "",
       "stable",
       {"bundled config ignored: config schema is required"},
       ""},
      {"other channel cached",
       document("stable", 1, "bundled"),
       document("beta", 9, "cached"),
       "stable",
       {R"(cached config channel "beta" ignored)"},
       "bundled"},
      {"channel compared exactly",
       document("Stable", 5, "bundled"),
       "",
       "stable",
       {R"(bundled config channel "Stable" ignored)"},
       ""},
      {"document without channel is stable",
       R"({"schema": 1, "version": "v", "sequence": 1, "runtimes": [{}],
         "launcher": {"sha256": "a"}})",
       "",
       "beta",
       {R"(bundled config channel "stable" ignored)"},
       ""},
      {"expired cached",
       document("stable", 1, "bundled"),
       document("stable", 9, "cached", R"(, "valid_until": "2001-02-03T04:05:06+01:00")"),
       "stable",
       {"cached config ignored: document expired at 2001-02-03T04:05:06+01:00"},
       "bundled"},
      {"broken both",
       "{",
       R"({"sequence": "9"})",
       "stable",
       {"bundled config ignored: parse error at line 1, column 2: syntax error while parsing object key - "
        "unexpected end of input; expected string literal",
        "cached config ignored: json: cannot unmarshal string into Go struct field Config.sequence of type "
        "int64"},
       ""},
  };
  // Turning one candidate down does not stop the other from being used: the expired cached
  // document has sequence 9, yet the bundled one with sequence 1 is chosen. Only when both are
  // refused is there no result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(layout.ConfigCacheFile.c_str());
    if (!c.cached.empty()) write_file(layout.ConfigCacheFile, c.cached);
    base::CapturingLogger fresh;
    Config local = DefaultConfig();
    // The channel wanted locally. A document for any other one is refused, with upper and lower
    // case told apart, and a document that names none counts as "stable", so it is refused when
    // "beta" is wanted.
    local.Manifest.Channel = c.channel;
    local.raw = c.bundled;
    auto best = LoadBaselineUpdate(fresh.logger, layout, local);
    EXPECT_EQ(messages(*fresh.text), c.lines);
    if (c.want.empty()) {
      EXPECT_FALSE(best.has_value());
    } else {
      ASSERT_TRUE(best.has_value());
      EXPECT_EQ(best->Config.Manifest.Version, c.want);
    }
  }
}

TEST_F(BaselineTest, UnreadableCacheIsLoggedWithTheReadError) {
  ::mkdir(layout.ConfigCacheFile.c_str(), 0755);
  // A directory now stands where the cache file belongs. It can be opened for reading, but the
  // read itself fails, which is why the expected message names "read" and not "open". The bundled
  // document is still chosen.
  auto best = choose(document("stable", 2, "bundled"));
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->Config.Manifest.Version, "bundled");
  EXPECT_EQ(messages(*log.text), std::vector<std::string>{"cached config ignored: read " +
                                                          layout.ConfigCacheFile + ": Is a directory"});
}

TEST_F(BaselineTest, WithATrustedRootTheCacheCountsOnlyWhileItsSignatureHolds) {
  testsupport::SigningKey publisher, stranger;
  // Root 1 asks for one signature and lists only the publisher's key, so a signature by the
  // stranger counts as 0 of 1.
  const std::optional<trust::Root> root = *trust::ParseRoot(testsupport::rootText(1, 1, {&publisher}));
  // Sequence 12 beats the bundled 3, so whenever the bundled document is chosen below, it is
  // because the cached one was refused, not because it was older.
  const std::string cached = document("stable", 12, "cached");
  write_file(layout.ConfigCacheFile, cached);
  struct Case {
    const char* name;
    std::optional<std::string> signature;  // nullopt: no cached signature file
    std::string want;
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{
           {"signed by the root", testsupport::signedBy(cached, {&publisher}), "cached", ""},
           {"signed by another key", testsupport::signedBy(cached, {&stranger}), "bundled",
            "cached config ignored: unverified: signed by 0 of the 1 keys root 1 requires"},
           {"signature of another document", testsupport::signedBy(cached + " ", {&publisher}), "bundled",
            "cached config ignored: unverified: signed by 0 of the 1 keys root 1 requires"},
           {"no signature file", std::nullopt, "bundled",
            "cached config ignored: unverified: open " + layout.ConfigSignatureCacheFile +
                ": No such file or directory"},
       }) {
    SCOPED_TRACE(c.name);
    ::unlink(layout.ConfigSignatureCacheFile.c_str());
    // With nullopt the file stays absent after the unlink above; otherwise a signature left by the
    // row before would be used.
    if (c.signature) write_file(layout.ConfigSignatureCacheFile, *c.signature);
    base::CapturingLogger fresh;
    Config local = DefaultConfig();
    local.Manifest.Channel = "stable";
    local.raw = document("stable", 3, "bundled");
    // The bundled document has no signature in any row and is still accepted with a root given;
    // the signature is asked of the cached copy.
    auto best = LoadBaselineUpdate(fresh.logger, layout, local, root);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->Config.Manifest.Version, c.want);
    // An empty logged text stands for no messages at all, not for one empty message.
    EXPECT_EQ(messages(*fresh.text), c.logged.empty() ? std::vector<std::string>{} : std::vector{c.logged});
  }
}

TEST_F(BaselineTest, LogLinesCarryTheTimePrefix) {
  auto best = choose(R"({"channel": "stable"})");
  EXPECT_FALSE(best.has_value());
  ASSERT_EQ(messages(*log.text).size(), 1u);
  // "YYYY/MM/DD HH:MM:SS " before the message.
  const std::string& line = *log.text;
  // An ASSERT, because the lines below index into the text and substr(20) throws if it is shorter
  // than that.
  ASSERT_GE(line.size(), 20u);
  // In "YYYY/MM/DD HH:MM:SS " position 4 is the first slash, 10 the space between date and time,
  // and 13 the first colon, so the message starts at 20.
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(20), "bundled config ignored: config schema is required\n");
}

}  // namespace
}  // namespace config
