// Root documents and the threshold check of signed files.
#include "trust/root.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "security/signatures.h"
#include "support/matchers.h"

namespace trust {
namespace {

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::IsOk;

// A throw-away Ed25519 key pair.
struct TestKey {
  std::shared_ptr<EVP_PKEY> key;

  TestKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    key.reset(raw, EVP_PKEY_free);
  }

  std::string publicBytes() const {
    std::string out(32, '\0');
    size_t size = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
    return out;
  }
  std::string id() const { return security::KeyID(publicBytes()); }
  std::string record() const {
    return R"({"keyid": ")" + id() + R"(", "public_key": ")" + security::EncodeBase64(publicBytes()) +
           R"("})";
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    size_t size = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }
  std::string signature(std::string_view message) const {
    return R"({"keyid": ")" + id() + R"(", "sig": ")" + security::EncodeBase64(sign(message)) + R"("})";
  }
};

std::string rootText(int version, int threshold, const std::vector<const TestKey*>& keys) {
  std::string text = R"({"type": "quellmarch-root", "version": )" + std::to_string(version) +
                     R"(, "threshold": )" + std::to_string(threshold) + R"(, "keys": [)";
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i]->record();
  return text + "]}";
}

std::string sigFile(const std::vector<std::string>& signatures) {
  std::string text = R"({"signatures": [)";
  for (size_t i = 0; i < signatures.size(); ++i) text += (i ? ", " : "") + signatures[i];
  return text + R"(], "comment": "unknown keys are ignored"})";
}

TEST(ParseRootTest, AcceptsAValidRootAndRefusesBrokenOnes) {
  TestKey a, b;
  auto root = ParseRoot(rootText(3, 2, {&a, &b}));
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(root->Version, 3);
  EXPECT_EQ(root->Keys.size(), 2u);

  std::string mismatched = a.record();
  mismatched.replace(mismatched.find(a.id()), 64, b.id());
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"version 0", rootText(0, 1, {&a}), "root version 0 is below 1"},
           {"threshold 0", rootText(1, 0, {&a}), "root threshold 0 is not between 1 and 1"},
           {"threshold above the keys", rootText(1, 2, {&a}), "root threshold 2 is not between 1 and 1"},
           {"key listed twice", rootText(1, 1, {&a, &a}), "root key \"" + a.id() + "\" is listed twice"},
           {"key id of another key",
            R"({"type": "quellmarch-root", "version": 1, "threshold": 1, "keys": [)" + mismatched + "]}",
            "root key \"" + b.id() + "\" does not match its public key"},
           {"other type", R"({"type": "x", "version": 1, "threshold": 1, "keys": []})",
            "root type \"x\" is not quellmarch-root"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseRoot(c.text), HasMessage(c.error));
  }
  EXPECT_THAT(ParseRoot("{"), HasMessage(HasSubstr("root: ")));
}

TEST(CheckSignedByTest, CountsDistinctValidSignaturesOfTheRootsKeys) {
  TestKey a, b, stranger;
  const Root root = *ParseRoot(rootText(2, 2, {&a, &b}));
  const std::string doc = R"({"channel": "stable"})";
  std::string changed = doc;
  changed[2] ^= 1;

  EXPECT_THAT(CheckSignedBy(root, doc, sigFile({a.signature(doc), b.signature(doc)})), IsOk());
  EXPECT_THAT(
      CheckSignedBy(root, doc, sigFile({stranger.signature(doc), b.signature(doc), a.signature(doc)})),
      IsOk());

  struct Case {
    const char* name;
    std::string file;
    std::string sigs;
  };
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
  EXPECT_THAT(CheckSignedBy(root, doc, std::string(kMaxSignatureFileBytes + 1, ' ')),
              HasMessage("signature file is larger than 65536 bytes"));
}

}  // namespace
}  // namespace trust
