// The root a run starts with: the configured one, or a newer one saved by an earlier run.
#include "trust/current.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/signing.h"
#include "support/tempdir.h"

namespace trust {
namespace {

using testsupport::rootText;
using testsupport::SigningKey;

// Each case runs StartingRoot against a fresh directory and checks the version returned and the
// text logged. The configured root has version 2, so saved versions 1, 2 and 3 cover older, equal
// and newer.
TEST(StartingRootTest, TheSavedRootWinsOnlyWhenValidAndNewer) {
  SigningKey a, b;
  const Root configured = *ParseRoot(rootText(2, 1, {&a}));
  struct Case {
    const char* name;
    std::optional<std::string> saved;  // nullopt: no saved file
    bool withConfigured;
    std::optional<int64_t> version;  // of the root returned
    std::string logged;
  };
  // The broken root has the highest version, 5, but asks for 2 signatures with one key, so its
  // number does not help it. Without a configured root, even a valid saved one gives no result.
  for (const Case& c : std::vector<Case>{
           {"nothing saved", std::nullopt, true, 2, ""},
           {"a newer saved root", rootText(3, 1, {&b}), true, 3, ""},
           {"an older saved root", rootText(1, 1, {&b}), true, 2, ""},
           {"a saved root of the same version", rootText(2, 1, {&b}), true, 2, ""},
           {"a broken saved root", rootText(5, 2, {&b}), true, 2,
            "saved trusted root ignored: root threshold 2 is not between 1 and 1\n"},
           {"no configured root", rootText(3, 1, {&b}), false, std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string file = dir.join("trusted-root.json");
    if (c.saved) testsupport::write_file(file, *c.saved);
    base::CapturingLogger log;
    auto root =
        StartingRoot(c.withConfigured ? std::optional<Root>(configured) : std::nullopt, file, log.logger);
    // Stops here on a mismatch, so c.version holds a value wherever it is dereferenced below.
    ASSERT_EQ(root.has_value(), c.version.has_value());
    if (root) {
      EXPECT_EQ(root->Version, *c.version);
    }
    std::string text = *log.text;
    // The first 20 characters of the log are not compared; an empty log is handled apart because
    // substr(20) would throw.
    EXPECT_EQ(text.empty() ? "" : text.substr(20), c.logged);
  }
}

}  // namespace
}  // namespace trust
