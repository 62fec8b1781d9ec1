// The publisher's keys: new signing keys, the mirror's chain of root documents, and the
// signatures over what is published.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "options.h"
#include "security/signatures.h"
#include "trust/root.h"

namespace publish {

struct NewKey {
  std::string PrivateFile;  // DIR/key-<first 16 hex digits of the key id>.pem, mode 0600
  std::string PublicFile;   // DIR/key-<...>.json, the public key record
  std::string KeyID;
};

// Writes a new Ed25519 key pair into options.OutDir (created when missing, owner-only).
// Existing files are never replaced.
base::Result<NewKey> Keygen(const KeygenOptions& options);

// The private keys in the given PEM files. Errors name the file ("-sign-key <file>: ...").
base::Result<std::vector<security::PrivateKey>> LoadSigningKeys(const std::vector<std::string>& files);

// The newest root of the mirror directory: root/1.json, root/2.json, ... up to the first
// missing one; none when there is no root/1.json. A root that does not follow from the one
// before it is an error.
base::Result<std::optional<trust::Root>> NewestRoot(const std::string& mirror);

struct WrittenRoot {
  std::vector<std::string> Files;  // mirror paths written
  bool PreviousChecked = false;    // root N-1 was in the mirror and signs it
};

// Writes root/N.json of the mirror directory and, first, its signature file, after checking
// that updaters will accept it: signed by itself and, when the mirror holds root N-1, by that
// root. An existing root/N.json with other content is not replaced.
base::Result<WrittenRoot> WriteRoot(const RootOptions& options);

}  // namespace publish
