/*
 * Wraps OpenSSL for Ed25519 keys and the base64 text that carries them. KeyID and VerifyEd25519
 * work on raw public key bytes, while a PrivateKey comes from Generate or FromPEM and answers PEM,
 * PublicKey and Sign through its shared handle. Owned OpenSSL objects sit in unique_ptr with the
 * deleters below, so early returns release them. Decoding, key creation and signing report failure
 * through a Result; VerifyEd25519 folds it into false.
 */
#include "security/signatures.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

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

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

// Keeps the OpenSSL type out of the header. Copies of a PrivateKey share one Handle, and the key
// is freed with the last of them.
struct PrivateKey::Handle {
  std::unique_ptr<EVP_PKEY, PKeyFree> pkey;
};

base::Result<std::string> DecodeBase64(std::string_view text) {
  // EVP_DecodeBlock skips white space and decodes padding as zero bytes; the form is checked
  // here so that one text has one meaning.
  const auto invalid = [] { return base::Fail(base::NewError("invalid base64")); };
  if (text.size() % 4 != 0) return invalid();
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // A non-empty text has at least 4 characters here, so the subtraction cannot wrap. "=" is not in
  // the alphabet, so "QQ==QQ==" fails at its third character.
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!isBase64Char(text[i])) return invalid();
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The count includes the zero bytes decoded from padding: "QQ==" gives 3, cut to 1 by the
  // resize. "QR==" yields the same byte "A" but encodes back to "QQ==", so the comparison below
  // refuses it.
  if (n < 0 || static_cast<size_t>(n) != out.size()) return invalid();
  out.resize(out.size() - padding);
  // Bits below the last byte must be zero, as the encoder writes them.
  if (EncodeBase64(out) != text) return invalid();
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  if (bytes.empty()) return out;
  // EVP_EncodeBlock also writes a NUL after the text; it lands on the string's own terminator, so
  // out needs no extra byte.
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
  // Ed25519 does its own hashing, so no digest is named.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match: other failures may give a negative value, which would count as true
  // without the comparison.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace security

namespace security {

SecretText::~SecretText() {
  // The compiler could drop a plain memset here as a dead store; OPENSSL_cleanse is made to stay.
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
}

base::Result<PrivateKey> PrivateKey::Generate() {
  std::unique_ptr<EVP_PKEY, PKeyFree> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return base::Fail(base::NewError("generate Ed25519 key: the random source failed"));
  return PrivateKey(std::make_shared<Handle>(Handle{std::move(pkey)}));
}

base::Result<PrivateKey> PrivateKey::FromPEM(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, PKeyFree> pkey;
  if (bio) pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // The PEM reader accepts other key types too, such as RSA, so the type is checked before the key
  // is wrapped.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
    return base::Fail(base::NewError("not an Ed25519 private key"));
  return PrivateKey(std::make_shared<Handle>(Handle{std::move(pkey)}));
}

base::Result<SecretText> PrivateKey::PEM() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return base::Fail(base::NewError("encode private key: OpenSSL failed"));
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before bio is freed on
  // return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return SecretText(std::string(data, static_cast<size_t>(size)));
}

std::string PrivateKey::PublicKey() const {
  std::string out(kEd25519PublicKeySize, '\0');
  size_t size = out.size();
  EVP_PKEY_get_raw_public_key(key_->pkey.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

base::Result<std::string> PrivateKey::Sign(std::string_view message) const {
  std::string sig(kEd25519SignatureSize, '\0');
  size_t size = sig.size();
  std::unique_ptr<EVP_MD_CTX, MDContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return base::Fail(base::NewError("sign: OpenSSL failed"));
  return sig;
}

}  // namespace security
