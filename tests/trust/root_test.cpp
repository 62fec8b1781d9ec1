// Root documents and the threshold check of signed files.
#include "trust/root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "security/signatures.h"
#include "support/matchers.h"
#include "support/signing.h"

namespace trust {
namespace {

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::IsOk;

using testsupport::rootText;
using testsupport::sigFile;
using testsupport::signedBy;
using TestKey = testsupport::SigningKey;

// The table compares whole error messages, so rewording one in ParseRoot breaks this test. The
// wrong-type case also lacks keys for its threshold of 1, yet the type is reported, so the type is
// checked before the threshold.
TEST(ParseRootTest, AcceptsAValidRootAndRefusesBrokenOnes) {
  TestKey a, b;
  auto root = ParseRoot(rootText(3, 2, {&a, &b}));
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(root->Version, 3);
  EXPECT_EQ(root->Keys.size(), 2u);

  // Puts b's id into a's record while the public key stays a's. The 64 is the length of the id
  // text, so the record keeps its shape and only the match between id and key is broken.
  std::string mismatched = a.record();
  mismatched.replace(mismatched.find(a.id()), 64, b.id());
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // With one key the threshold must lie between 1 and 1, so 0 and 2 miss the range on either side.
  for (const Case& c : std::vector<Case>{
           {"version 0", rootText(0, 1, {&a}), "root version 0 is below 1"},
           {"threshold 0", rootText(1, 0, {&a}), "root threshold 0 is not between 1 and 1"},
           {"threshold above the keys", rootText(1, 2, {&a}), "root threshold 2 is not between 1 and 1"},
           {"key listed twice", rootText(1, 1, {&a, &a}), "root key \"" + a.id() + "\" is listed twice"},
           {"key id of another key",
            R"({"type": "quellmarch-root", "version": 1, "threshold": 1, "keys": [)" + mismatched + "]}",
            "root: key \"" + b.id() + "\" does not match its public key"},
           {"other type", R"({"type": "x", "version": 1, "threshold": 1, "keys": []})",
            "root type \"x\" is not quellmarch-root"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseRoot(c.text), HasMessage(c.error));
  }
  EXPECT_THAT(ParseRoot("{"), HasMessage(HasSubstr("root: ")));
  // The id cannot match either, but the error speaks of the public key: it must be usable before
  // the id is compared.
  EXPECT_THAT(ParseRoot(R"({"type": "quellmarch-root", "version": 1, "threshold": 1, "keys": [)"
                        R"({"keyid": "00", "public_key": "AAAA"}]})"),
              HasMessage("root: key \"00\" has no valid public key"));
}

TEST(CheckSignedByTest, CountsDistinctValidSignaturesOfTheRootsKeys) {
  TestKey a, b, stranger;
  const Root root = *ParseRoot(rootText(2, 2, {&a, &b}));
  const std::string doc = R"({"channel": "stable"})";
  // Flips the lowest bit of the byte at index 2, which turns the c of "channel" into b. The length
  // stays the same, so only the signature can tell the two texts apart.
  std::string changed = doc;
  changed[2] ^= 1;

  EXPECT_THAT(CheckSignedBy(root, doc, sigFile({a.signature(doc), b.signature(doc)})), IsOk());
  // An unknown signer is passed over, not treated as an error, and the order of the signatures
  // does not matter.
  EXPECT_THAT(
      CheckSignedBy(root, doc, sigFile({stranger.signature(doc), b.signature(doc), a.signature(doc)})),
      IsOk());

  struct Case {
    const char* name;
    std::string file;
    std::string sigs;
  };
  // Each case leaves fewer than 2 signatures that count: 1, 0, 1, 1 and 0 in the order listed.
  for (const Case& c : std::vector<Case>{
           {"one key twice", doc, sigFile({a.signature(doc), a.signature(doc)})},
           {"one byte changed", changed, sigFile({a.signature(doc), b.signature(doc)})},
           {"unknown key", doc, sigFile({a.signature(doc), stranger.signature(doc)})},
           {"signature of another file", doc, sigFile({a.signature(doc), b.signature(changed)})},
           {"no signatures", doc, sigFile({})},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CheckSignedBy(root, c.file, c.sigs), HasMessage(HasSubstr("of the 2 keys root 2 requires")));
  }
  EXPECT_THAT(CheckSignedBy(root, doc, "not json"), HasMessage(HasSubstr("signature file: ")));
  // One byte over the limit. The text is only spaces, yet the error is about size and not JSON, so
  // the length is checked before parsing.
  EXPECT_THAT(CheckSignedBy(root, doc, std::string(kMaxSignatureFileBytes + 1, ' ')),
              HasMessage("signature file is larger than 65536 bytes"));
}

TEST(CheckNextRootTest, AcceptsOnlyTheNextVersionSignedByBothRoots) {
  TestKey old1, old2, new1, new2;
  const Root current = *ParseRoot(rootText(4, 2, {&old1, &old2}));
  // old1 belongs to both roots, so one signature of it counts towards the threshold of each.
  const std::string next = rootText(5, 2, {&old1, &new1, &new2});

  // Root 4 finds old1 and old2, root 5 finds old1 and new1, so three signatures meet both
  // thresholds of 2.
  auto accepted = CheckNextRoot(current, next, signedBy(next, {&old1, &old2, &new1}));
  ASSERT_THAT(accepted, IsOk());
  EXPECT_EQ(accepted->Version, 5);
  EXPECT_EQ(accepted->Keys.size(), 3u);

  struct Case {
    const char* name;
    std::string root;
    std::vector<const TestKey*> signers;
    std::string error;
  };
  // These two roots get enough signatures for root 4 and for themselves, so only the version
  // number is left to refuse.
  const std::string skipping = rootText(6, 1, {&new1});
  const std::string same = rootText(4, 1, {&new1});
  // Signers new1 and new2 give root 4 nothing, adding old1 gives it 1, and old1 with old2
  // satisfies root 4 but gives root 5 only old1.
  for (const Case& c : std::vector<Case>{
           {"signed only by its own keys",
            next,
            {&new1, &new2},
            "not signed by root 4: signed by 0 of the 2 keys"},
           {"one current key short",
            next,
            {&old1, &new1, &new2},
            "not signed by root 4: signed by 1 of the 2 keys"},
           {"below its own threshold",
            next,
            {&old1, &old2},
            "not signed by itself: signed by 1 of the 2 keys"},
           {"a version skipped", skipping, {&old1, &old2, &new1}, "root version 6 is not 5"},
           {"the same version again", same, {&old1, &old2, &new1}, "root version 4 is not 5"},
           {"not a root", "[]", {&old1, &old2}, "root: "},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(CheckNextRoot(current, c.root, signedBy(c.root, c.signers)), HasMessage(HasSubstr(c.error)));
  }
}

}  // namespace
}  // namespace trust
