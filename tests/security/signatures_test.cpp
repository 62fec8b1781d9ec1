// Ed25519 signatures, key ids and the strict base64 they travel in.
#include "security/signatures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace security {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The first test vector of RFC 8032: the empty message.
const std::string kPublicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kSignature = fromHex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
    "595bbe24"
    "655141438e7a100b");

TEST(VerifyEd25519Test, AcceptsOnlyTheExactMessageKeyAndSignature) {
  EXPECT_TRUE(VerifyEd25519(kPublicKey, "", kSignature));

  std::string flippedSignature = kSignature;
  flippedSignature[10] ^= 0x01;
  std::string otherKey = kPublicKey;
  otherKey[0] ^= 0x01;
  struct Case {
    const char* name;
    std::string key, message, signature;
  };
  for (const Case& c : std::vector<Case>{
           {"one byte more of message", kPublicKey, std::string(1, '\0'), kSignature},
           {"one bit of the signature", kPublicKey, "", flippedSignature},
           {"another key", otherKey, "", kSignature},
           {"short signature", kPublicKey, "", kSignature.substr(0, 63)},
           {"long key", kPublicKey + "x", "", kSignature},
           {"no key", "", "", kSignature},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyEd25519(c.key, c.message, c.signature));
  }
}

TEST(KeyIDTest, IsTheHexSHA256OfTheRawKey) {
  EXPECT_EQ(KeyID(std::string(32, '\0')), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  EXPECT_NE(KeyID(kPublicKey), KeyID(std::string(32, '\0')));
  EXPECT_EQ(KeyID(kPublicKey).size(), 64u);
}

TEST(Base64Test, RoundTripsTheStandardVectorsAndRefusesEveryOtherForm) {
  for (auto [bytes, text] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"foobar", "Zm9vYmFy"},
                                                        {std::string("\xfb\xff", 2), "+/8="}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EncodeBase64(bytes), text);
    auto decoded = DecodeBase64(text);
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(*DecodeBase64(EncodeBase64(kSignature)), kSignature);

  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z g=", "Zg==Zg==", "====", "Zm9v\n", "Zm9v====", "-_8=", "Zm=v"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(DecodeBase64(bad), HasMessage("invalid base64"));
  }
}

TEST(PrivateKeyTest, SignsVerifiablyAndSurvivesItsPEMForm) {
  auto key = PrivateKey::Generate();
  ASSERT_THAT(key, IsOk());
  const std::string message = "publish sequence 7";
  auto sig = key->Sign(message);
  ASSERT_THAT(sig, IsOk());
  EXPECT_TRUE(VerifyEd25519(key->PublicKey(), message, *sig));
  EXPECT_FALSE(VerifyEd25519(key->PublicKey(), message + ".", *sig));

  auto pem = key->PEM();
  ASSERT_THAT(pem, IsOk());
  EXPECT_TRUE(pem->view().starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8, unencrypted";
  auto again = PrivateKey::FromPEM(pem->view());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->PublicKey(), key->PublicKey());
  EXPECT_NE(PrivateKey::Generate()->PublicKey(), key->PublicKey());

  // An RSA key in the same form, and no key at all.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", 1024),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), rsa.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  EXPECT_THAT(PrivateKey::FromPEM(std::string_view(data, static_cast<size_t>(size))),
              HasMessage("not an Ed25519 private key"));
  EXPECT_THAT(PrivateKey::FromPEM("-----BEGIN PRIVATE KEY-----\n"), HasMessage("not an Ed25519 private key"));
}

}  // namespace
}  // namespace security
