// The publisher's root of trust: a versioned set of Ed25519 keys with a threshold, and the
// check that a file is signed by a root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "models/json_schema.h"
#include "models/records.h"

namespace trust {

// {"keyid": K, "public_key": P}: P the standard base64 of the 32 raw key bytes, K the
// lower-case hex SHA-256 of those bytes.
struct KeyRecord {
  std::string KeyID;
  std::string PublicKey;
};

// {"type": "quellmarch-root", "version": N, "threshold": T, "keys": [...]}.
struct Root {
  std::string Type;
  int64_t Version = 0;
  int64_t Threshold = 0;
  models::List<KeyRecord> Keys;
};

struct Signature {
  std::string KeyID;
  std::string Sig;
};

// The ".sig" file beside a signed file.
struct SignatureFile {
  models::List<Signature> Signatures;
};

inline constexpr size_t kMaxSignatureFileBytes = 65536;

// Errors: "key %q has no valid public key" (not base64 of 32 bytes), "key %q does not match
// its public key".
base::Result<void> CheckKeyRecord(const KeyRecord& key);

// The root document in bytes, checked by CheckRoot.
base::Result<Root> ParseRoot(std::string_view bytes);

// A usable root: type "quellmarch-root", version >= 1, 1 <= threshold <= number of keys,
// distinct key ids, each matching its key.
base::Result<void> CheckRoot(const Root& root);

// Root current.Version + 1 in bytes with its signature file, accepted as the successor of
// current: a valid root of exactly that version, signed by current and by itself (the
// threshold of each). Errors: ParseRoot's, "root version V is not N", "not signed by root N:
// ...", "not signed by itself: ...".
base::Result<Root> CheckNextRoot(const Root& current, std::string_view bytes, std::string_view signatureFile);

// file is signed by root: signatureFile holds valid signatures over file's exact bytes from at
// least root.Threshold distinct key ids of root's keys. Signatures from other keys, repeats
// and invalid ones count for nothing and are no error by themselves.
base::Result<void> CheckSignedBy(const Root& root, std::string_view file, std::string_view signatureFile);

}  // namespace trust

namespace models::json {
template <>
struct Record<trust::KeyRecord> {
  static const Schema<trust::KeyRecord>& schema();
};
template <>
struct Record<trust::Root> {
  static const Schema<trust::Root>& schema();
};
template <>
struct Record<trust::Signature> {
  static const Schema<trust::Signature>& schema();
};
template <>
struct Record<trust::SignatureFile> {
  static const Schema<trust::SignatureFile>& schema();
};
}  // namespace models::json
