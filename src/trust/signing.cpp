/*
 * Produces the key records and signature files that the checks in trust/root.h read, using the
 * same record types and schemas.
 */
#include "trust/signing.h"

#include <set>

#include "models/json.h"

namespace trust {

KeyRecord NewKeyRecord(std::string_view rawPublicKey) {
  // Both fields come from the same bytes, so the id matches the key as CheckKeyRecord demands.
  return {.KeyID = security::KeyID(rawPublicKey), .PublicKey = security::EncodeBase64(rawPublicKey)};
}

base::Result<KeyRecord> ParseKeyRecord(std::string_view bytes) {
  KeyRecord key = TRY_WRAP("key record", models::Decode<KeyRecord>(bytes));
  TRY_WRAP("key record", CheckKeyRecord(key));
  return key;
}

base::Result<std::string> SignatureFileFor(const std::vector<security::PrivateKey>& keys,
                                           std::string_view file) {
  SignatureFile out;
  std::set<std::string> seen;
  for (const security::PrivateKey& key : keys) {
    std::string id = security::KeyID(key.PublicKey());
    // A key given twice signs once; CheckSignedBy would count its id once anyway.
    if (!seen.insert(id).second) continue;
    // One failed signature fails the whole call, so no partial file is returned.
    std::string sig = TRY(key.Sign(file));
    out.Signatures.push_back({.KeyID = std::move(id), .Sig = security::EncodeBase64(sig)});
  }
  return models::Encode(out);
}

}  // namespace trust
