/*
 * Decodes and checks roots, and verifies signature files against them. A root from ParseRoot has
 * passed CheckRoot, and CheckSignedBy leans on that when it compares its count of distinct key ids
 * with the threshold. CheckNextRoot joins the two for a rotation, testing one signature file
 * against the old root and then the new. The schemas tie the JSON names to the fields that
 * models::Decode fills.
 */
#include "trust/root.h"

#include <set>

#include "base/strings.h"
#include "models/json.h"
#include "security/signatures.h"

namespace models::json {

// Built on the first call and shared from then on; C++ makes the initialisation of a local static
// thread-safe. The other schemas below work the same way.
const Schema<trust::KeyRecord>& Record<trust::KeyRecord>::schema() {
  static const Schema<trust::KeyRecord> s = Schema<trust::KeyRecord>("KeyRecord", "trust.KeyRecord")
                                                .Add("keyid", &trust::KeyRecord::KeyID)
                                                .Add("public_key", &trust::KeyRecord::PublicKey);
  return s;
}

const Schema<trust::Root>& Record<trust::Root>::schema() {
  static const Schema<trust::Root> s = Schema<trust::Root>("Root", "trust.Root")
                                           .Add("type", &trust::Root::Type)
                                           .Add("version", &trust::Root::Version)
                                           .Add("threshold", &trust::Root::Threshold)
                                           .Add("keys", &trust::Root::Keys);
  return s;
}

// SignatureFileFor writes through this schema too, so a renamed member changes both the files
// produced and the files accepted.
const Schema<trust::Signature>& Record<trust::Signature>::schema() {
  static const Schema<trust::Signature> s = Schema<trust::Signature>("Signature", "trust.Signature")
                                                .Add("keyid", &trust::Signature::KeyID)
                                                .Add("sig", &trust::Signature::Sig);
  return s;
}

const Schema<trust::SignatureFile>& Record<trust::SignatureFile>::schema() {
  static const Schema<trust::SignatureFile> s =
      Schema<trust::SignatureFile>("SignatureFile", "trust.SignatureFile")
          .Add("signatures", &trust::SignatureFile::Signatures);
  return s;
}

}  // namespace models::json

namespace trust {

base::Result<void> CheckKeyRecord(const KeyRecord& key) {
  auto raw = security::DecodeBase64(key.PublicKey);
  if (!raw || raw->size() != security::kEd25519PublicKeySize)
    return base::Fail(base::Errorf("key {} has no valid public key", base::Quote(key.KeyID)));
  // The id is recomputed from the decoded bytes, so a record cannot carry the id of another key.
  if (security::KeyID(*raw) != key.KeyID)
    return base::Fail(base::Errorf("key {} does not match its public key", base::Quote(key.KeyID)));
  return {};
}

base::Result<Root> ParseRoot(std::string_view bytes) {
  Root root = TRY_WRAP("root", models::Decode<Root>(bytes));
  TRY(CheckRoot(root));
  return root;
}

base::Result<void> CheckRoot(const Root& root) {
  if (root.Type != "quellmarch-root")
    return base::Fail(base::Errorf("root type {} is not quellmarch-root", base::Quote(root.Type)));
  if (root.Version < 1) return base::Fail(base::Errorf("root version {} is below 1", root.Version));
  // An empty key list fails with any threshold, as no number is both at least 1 and at most 0.
  if (root.Threshold < 1 || root.Threshold > static_cast<int64_t>(root.Keys.size()))
    return base::Fail(
        base::Errorf("root threshold {} is not between 1 and {}", root.Threshold, root.Keys.size()));
  std::set<std::string> seen;
  for (const KeyRecord& key : root.Keys) {
    // Keeps the threshold reachable: keys A and A with threshold 2 pass the bounds above, yet
    // CheckSignedBy would count A once.
    if (!seen.insert(key.KeyID).second)
      return base::Fail(base::Errorf("root key {} is listed twice", base::Quote(key.KeyID)));
    TRY_WRAP("root", CheckKeyRecord(key));
  }
  return {};
}

base::Result<Root> CheckNextRoot(const Root& current, std::string_view bytes,
                                 std::string_view signatureFile) {
  Root next = TRY(ParseRoot(bytes));
  // Versions advance one at a time: from 3 only 4 is accepted, so 5 is reached through 4.
  if (next.Version != current.Version + 1)
    return base::Fail(base::Errorf("root version {} is not {}", next.Version, current.Version + 1));
  TRY_WRAP(fmt::format("not signed by root {}", current.Version),
           CheckSignedBy(current, bytes, signatureFile));
  // Shows that enough of the new keys can really sign; without it a root could become current that
  // no later file is able to satisfy.
  TRY_WRAP("not signed by itself", CheckSignedBy(next, bytes, signatureFile));
  return next;
}

// Expects a root that passed CheckRoot: its threshold is then at least 1, so an empty signature
// list is refused.
base::Result<void> CheckSignedBy(const Root& root, std::string_view file, std::string_view signatureFile) {
  // Comes before decoding, so that the JSON parser gets input of bounded size.
  if (signatureFile.size() > kMaxSignatureFileBytes)
    return base::Fail(base::Errorf("signature file is larger than {} bytes", kMaxSignatureFileBytes));
  const SignatureFile sigs = TRY_WRAP("signature file", models::Decode<SignatureFile>(signatureFile));
  std::set<std::string> valid;
  for (const Signature& sig : sigs.Signatures) {
    // Skips only ids that have already verified; after a bad signature, a later one with the same
    // id still gets its try.
    if (valid.contains(sig.KeyID)) continue;
    for (const KeyRecord& key : root.Keys) {
      if (key.KeyID != sig.KeyID) continue;
      auto raw = security::DecodeBase64(key.PublicKey);
      auto bytes = security::DecodeBase64(sig.Sig);
      if (raw && bytes && security::VerifyEd25519(*raw, file, *bytes)) valid.insert(sig.KeyID);
    }
  }
  // With threshold 2, two good signatures by A and a bad one by B leave one id in the set, and the
  // file is refused.
  if (static_cast<int64_t>(valid.size()) < root.Threshold)
    return base::Fail(base::Errorf("signed by {} of the {} keys root {} requires", valid.size(),
                                   root.Threshold, root.Version));
  return {};
}

}  // namespace trust
