// Publisher signatures: Ed25519 over the exact bytes of a file, keys named by the SHA-256 of
// their raw public bytes, keys and signatures carried as standard base64.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace security {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// The bytes of standard base64 text (RFC 4648 alphabet, "=" padding required, no white
// space). Error: "invalid base64".
base::Result<std::string> DecodeBase64(std::string_view text);

// Standard base64 of bytes, padded.
std::string EncodeBase64(std::string_view bytes);

// The key id of a raw Ed25519 public key: the lower-case hex SHA-256 of its bytes.
std::string KeyID(std::string_view rawPublicKey);

// Whether signature is a valid Ed25519 signature by rawPublicKey over message. A key or
// signature of the wrong length is simply not valid.
bool VerifyEd25519(std::string_view rawPublicKey, std::string_view message, std::string_view signature);

// Text that must not outlive its use: its bytes are overwritten when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  SecretText& operator=(SecretText&&) = delete;
  ~SecretText();

  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// An Ed25519 private key held in memory.
class PrivateKey {
 public:
  // A fresh key from the system's random source.
  static base::Result<PrivateKey> Generate();
  // A key from its PEM form (PKCS#8, unencrypted). Error: "not an Ed25519 private key".
  static base::Result<PrivateKey> FromPEM(std::string_view pem);

  // The PEM form (PKCS#8, unencrypted).
  base::Result<SecretText> PEM() const;
  // The 32 raw public key bytes.
  std::string PublicKey() const;
  // The 64-byte signature over message.
  base::Result<std::string> Sign(std::string_view message) const;

 private:
  struct Handle;
  explicit PrivateKey(std::shared_ptr<Handle> key) : key_(std::move(key)) {}
  std::shared_ptr<Handle> key_;
};

}  // namespace security
