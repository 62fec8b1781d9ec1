// The publisher's side of signatures: key records made and read, files signed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "security/signatures.h"
#include "trust/root.h"

namespace trust {

// The record of a raw Ed25519 public key.
KeyRecord NewKeyRecord(std::string_view rawPublicKey);

// A key record in bytes, checked by CheckKeyRecord. Errors are prefixed "key record: ".
base::Result<KeyRecord> ParseKeyRecord(std::string_view bytes);

// The signature file of file: one signature per distinct key, in the order given.
base::Result<std::string> SignatureFileFor(const std::vector<security::PrivateKey>& keys,
                                           std::string_view file);

}  // namespace trust
