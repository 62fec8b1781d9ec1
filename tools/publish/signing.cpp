/*
 * Creates signing key pairs, loads private keys, follows a mirror's chain of root documents and
 * adds a root to it. The files Keygen writes are the ones WriteRoot takes back in: public records
 * as the keys a root lists, PEM files as the keys that sign it. WriteRoot finishes its checks
 * before it writes anything. Whether root/N.json exists is what marks version N as present, both
 * for NewestRoot and for the checks in WriteRoot, so its signature file is written ahead of it.
 */
#include "signing.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/strings.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "trust/signing.h"

namespace publish {

namespace {

// Each failure of stat counts as absence, a denied permission as well as a missing file.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Relative to the mirror directory, with the number unpadded: version 2 gives "root/2.json".
std::string rootPath(int64_t version) { return fmt::format("root/{}.json", version); }

}  // namespace

base::Result<NewKey> Keygen(const KeygenOptions& o) {
  if (o.OutDir.empty()) return base::Fail(base::NewError("-out is required"));
  TRY(paths::MkdirAll(o.OutDir, 0700));
  security::PrivateKey key = TRY(security::PrivateKey::Generate());
  trust::KeyRecord record = trust::NewKeyRecord(key.PublicKey());
  const std::string stem = paths::Join(o.OutDir, "key-" + record.KeyID.substr(0, 16));
  NewKey out{.PrivateFile = stem + ".pem", .PublicFile = stem + ".json", .KeyID = record.KeyID};

  TRY(paths::WriteNewFile(out.PublicFile, models::Encode(record) + "\n", 0644));
  security::SecretText pem = TRY(key.PEM());
  // If the private file cannot be written, the public record is removed again, so no record stays
  // behind for a key that was not saved. That record is this call's own, since WriteNewFile does
  // not replace existing files.
  if (auto written = paths::WriteNewFile(out.PrivateFile, pem.view(), 0600); !written) {
    ::unlink(out.PublicFile.c_str());
    return base::Fail(written.error());
  }
  return out;
}

base::Result<std::vector<security::PrivateKey>> LoadSigningKeys(const std::vector<std::string>& files) {
  std::vector<security::PrivateKey> keys;
  for (const std::string& file : files) {
    auto text = paths::ReadFile(file);
    if (!text) return base::Fail(base::Wrap("-sign-key " + file, text.error()));
    security::SecretText pem(std::move(*text));
    keys.push_back(TRY_WRAP("-sign-key " + file, security::PrivateKey::FromPEM(pem.view())));
  }
  return keys;
}

base::Result<std::optional<trust::Root>> NewestRoot(const std::string& mirror) {
  std::optional<trust::Root> newest;
  // Stops at the first gap: with 1.json, 2.json and 4.json present, the result is root 2.
  for (int64_t version = 1;; ++version) {
    const std::string path = paths::Join(mirror, rootPath(version));
    if (!exists(path)) return newest;
    std::string bytes = TRY(paths::ReadFile(path));
    // Root 1 has no predecessor to sign it, so it is only parsed and its version compared, and no
    // signature file is read for it.
    if (!newest) {
      newest = TRY_WRAP(path, trust::ParseRoot(bytes));
      if (newest->Version != 1)
        return base::Fail(base::Errorf("{}: root version {} is not 1", path, newest->Version));
      continue;
    }
    // From root 2 on, a missing signature file is an error and does not end the chain. Each
    // accepted root becomes the one the next is checked against.
    std::string signature = TRY(paths::ReadFile(path + ".sig"));
    newest = TRY_WRAP(path, trust::CheckNextRoot(*newest, bytes, signature));
  }
}

base::Result<WrittenRoot> WriteRoot(const RootOptions& o) {
  // Asks only whether the option was given; the values themselves go into the root that CheckRoot
  // examines.
  if (!o.Version) return base::Fail(base::NewError("-version is required"));
  if (!o.Threshold) return base::Fail(base::NewError("-threshold is required"));
  if (o.Keys.empty()) return base::Fail(base::NewError("at least one -key is required"));
  if (o.SignKeys.empty()) return base::Fail(base::NewError("at least one -sign-key is required"));

  trust::Root root{.Type = "quellmarch-root", .Version = *o.Version, .Threshold = *o.Threshold, .Keys = {}};
  for (const std::string& file : o.Keys) {
    std::string text = TRY_WRAP("-key " + file, paths::ReadFile(file));
    root.Keys.push_back(TRY_WRAP("-key " + file, trust::ParseKeyRecord(text)));
  }
  TRY(trust::CheckRoot(root));
  const std::vector<security::PrivateKey> keys = TRY(LoadSigningKeys(o.SignKeys));

  const std::string mirror = TRY(paths::Abs(o.OutDir));
  const std::string remote = rootPath(root.Version);
  const std::string path = paths::Join(mirror, remote);
  // Encoded once: the signature covers exactly these bytes, and the same string is compared with a
  // published file and written out.
  const std::string bytes = models::Encode(root);
  const std::string signature = TRY(trust::SignatureFileFor(keys, bytes));

  // Updaters accept root N only from root N-1 and only when both sign it.
  WrittenRoot out;
  TRY_WRAP(fmt::format("root {}: not signed by itself", root.Version),
           trust::CheckSignedBy(root, bytes, signature));
  if (root.Version > 1) {
    const std::string previous = paths::Join(mirror, rootPath(root.Version - 1));
    // A missing predecessor is not an error. PreviousChecked then stays false, which tells the
    // caller that this link of the chain was not verified.
    if (exists(previous)) {
      std::string previousBytes = TRY(paths::ReadFile(previous));
      trust::Root before = TRY_WRAP(previous, trust::ParseRoot(previousBytes));
      TRY_WRAP(fmt::format("root {}", root.Version), trust::CheckNextRoot(before, bytes, signature));
      out.PreviousChecked = true;
    }
  }
  if (exists(path)) {
    std::string published = TRY(paths::ReadFile(path));
    // Identical content passes and both files are written again, so a repeated run can replace the
    // signature file while the root stays the same.
    if (published != bytes)
      return base::Fail(base::Errorf("{} already holds another root {}; a published root is never changed",
                                     path, root.Version));
  }

  TRY(paths::MkdirAll(paths::Dir(path)));
  // If the second write of a new root fails, only a .sig file is left, which NewestRoot does not
  // look for on its own. In the reverse order it could meet a root without its signature.
  TRY(paths::WriteFileAtomic(path + ".sig", signature, 0644));
  TRY(paths::WriteFileAtomic(path, bytes, 0644));
  out.Files = {remote + ".sig", remote};
  return out;
}

}  // namespace publish
