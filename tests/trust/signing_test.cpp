// The publisher's side: key records and signature files that the updater's checks accept.
#include "trust/signing.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "support/matchers.h"
#include "support/signing.h"

namespace trust {
namespace {

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::SigningKey;

TEST(KeyRecordTest, WrittenRecordsReadBackAndForgedOnesAreRefused) {
  SigningKey a, b;
  const KeyRecord record = NewKeyRecord(a.key.PublicKey());
  EXPECT_EQ(record.KeyID, a.id());
  auto read = ParseKeyRecord(models::Encode(record));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->PublicKey, record.PublicKey);

  // Pairs a's public key with b's id; reading the record must notice that the two do not belong
  // together.
  KeyRecord forged = record;
  forged.KeyID = b.id();
  EXPECT_THAT(ParseKeyRecord(models::Encode(forged)),
              HasMessage("key record: key \"" + b.id() + "\" does not match its public key"));
  EXPECT_THAT(ParseKeyRecord("[]"), HasMessage(HasSubstr("key record: ")));
}

TEST(SignatureFileForTest, SignsOncePerKeyAndMeetsTheThreshold) {
  SigningKey a, b, c;
  const Root root = *ParseRoot(testsupport::rootText(1, 2, {&a, &b, &c}));
  const std::string file = "the exact bytes\n";

  // The same key given twice yields one signature, so a repeated key cannot look like two signers:
  // the count stays at 1 of 2.
  auto twice = SignatureFileFor({a.key, a.key}, file);
  ASSERT_THAT(twice, IsOk());
  EXPECT_EQ(models::Decode<SignatureFile>(*twice)->Signatures.size(), 1u);
  EXPECT_THAT(CheckSignedBy(root, file, *twice), HasMessage("signed by 1 of the 2 keys root 1 requires"));

  // Two of the root's three keys are enough for its threshold of 2; b does not sign.
  auto both = SignatureFileFor({a.key, c.key}, file);
  ASSERT_THAT(both, IsOk());
  EXPECT_THAT(CheckSignedBy(root, file, *both), IsOk());
  // One added space changes the signed bytes, so neither signature counts any more and the number
  // drops to 0.
  EXPECT_THAT(CheckSignedBy(root, file + " ", *both), HasMessage(HasSubstr("signed by 0 of the 2 keys")));
}

}  // namespace
}  // namespace trust
