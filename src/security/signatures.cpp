#include "security/signatures.h"

#include <openssl/evp.h>

#include <memory>

#include "security/security.h"

namespace security {

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

base::Result<std::string> DecodeBase64(std::string_view text) {
  // EVP_DecodeBlock skips white space and decodes padding as zero bytes; the form is checked
  // here so that one text has one meaning.
  const auto invalid = [] { return base::Fail(base::NewError("invalid base64")); };
  if (text.size() % 4 != 0) return invalid();
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!isBase64Char(text[i])) return invalid();
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return invalid();
  out.resize(out.size() - padding);
  // Bits below the last byte must be zero, as the encoder writes them.
  if (EncodeBase64(out) != text) return invalid();
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  if (bytes.empty()) return out;
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

std::string KeyID(std::string_view rawPublicKey) {
  SHA256 hash;
  hash.Update(rawPublicKey.data(), rawPublicKey.size());
  return hash.HexDigest();
}

bool VerifyEd25519(std::string_view rawPublicKey, std::string_view message, std::string_view signature) {
  if (rawPublicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawPublicKey.data()),
      rawPublicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MDContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace security
