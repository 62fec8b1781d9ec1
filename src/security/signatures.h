// Publisher signatures: Ed25519 over the exact bytes of a file, keys named by the SHA-256 of
// their raw public bytes, keys and signatures carried as standard base64.
#pragma once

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

}  // namespace security
