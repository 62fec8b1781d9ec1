// Publisher keys for tests: throw-away Ed25519 keys and the JSON texts of key records, root
// documents and signature files made with them. Header-only: a test that includes it links
// the security component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "security/signatures.h"

namespace testsupport {

struct SigningKey {
  security::PrivateKey key = *security::PrivateKey::Generate();

  std::string id() const { return security::KeyID(key.PublicKey()); }
  // {"keyid": ..., "public_key": ...}
  std::string record() const {
    return R"({"keyid": ")" + id() + R"(", "public_key": ")" + security::EncodeBase64(key.PublicKey()) +
           R"("})";
  }
  // One entry of a signature file: this key's signature over file.
  std::string signature(std::string_view file) const {
    return R"({"keyid": ")" + id() + R"(", "sig": ")" + security::EncodeBase64(*key.Sign(file)) + R"("})";
  }
};

inline std::string rootText(int version, int threshold, const std::vector<const SigningKey*>& keys) {
  std::string text = R"({"type": "quellmarch-root", "version": )" + std::to_string(version) +
                     R"(, "threshold": )" + std::to_string(threshold) + R"(, "keys": [)";
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i]->record();
  return text + "]}";
}

// A signature file of the given entries, with a key of its own that readers ignore.
inline std::string sigFile(const std::vector<std::string>& signatures) {
  std::string text = R"({"signatures": [)";
  for (size_t i = 0; i < signatures.size(); ++i) text += (i ? ", " : "") + signatures[i];
  return text + R"(], "comment": "unknown keys are ignored"})";
}

// The signature file of file signed by each of keys.
inline std::string signedBy(std::string_view file, const std::vector<const SigningKey*>& keys) {
  std::vector<std::string> entries;
  for (const SigningKey* key : keys) entries.push_back(key->signature(file));
  return sigFile(entries);
}

}  // namespace testsupport
