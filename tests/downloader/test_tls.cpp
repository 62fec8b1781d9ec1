/*
 * Creates certificate authorities and server certificates in memory with OpenSSL. Constructing an
 * Authority makes a key and a self-signed root; serverContext then signs a fresh leaf with that
 * key on every call. Certificates are filled in a fixed order: base fields, issuer, extensions and
 * finally the signature, which covers everything before it. Failed key generation, extensions,
 * signing or context setup throw.
 */
#include "test_tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testtls {

namespace {

std::unique_ptr<EVP_PKEY, KeyDeleter> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return std::unique_ptr<EVP_PKEY, KeyDeleter>(key);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives OpenSSL both certificates, from which it computes values such as "hash" and
  // "keyid". The public key must therefore be set before this is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // The certificate stores its own copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet; the caller adds them.
std::unique_ptr<X509, CertDeleter> newCert(const std::string& commonName, EVP_PKEY* publicKey, long serial) {
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates small differences between clocks.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), publicKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

Authority::Authority(const std::string& name) : key_(newKey()) {
  static long serial = 1;
  cert_ = newCert(name, key_.get(), serial++);
  // Issuer and subject are the same name, which makes this a root.
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  addExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The leaf's authority key identifier is taken from this one, so the root must have it before
  // issuing.
  addExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(cert_.get(), key_.get(), EVP_sha256())) throw std::runtime_error("CA signing failed");
}

std::string Authority::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_.get());
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating NUL. The text is copied
  // by length before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string Authority::hashedName() const {
  char name[32];
  // OpenSSL looks up a CA by eight hex digits of its subject hash, padded with zeros; the suffix 0
  // marks the first certificate with that hash.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert_.get()));
  return name;
}

std::unique_ptr<SSL_CTX, ContextDeleter> Authority::serverContext(Validity validity) const {
  static long serial = 1000;
  auto leafKey = newKey();
  auto leaf = newCert("127.0.0.1", leafKey.get(), serial++);
  // Moves both ends of the validity, giving a period from 30 days ago to one day ago.
  if (validity == Validity::Expired) {
    X509_gmtime_adj(X509_getm_notBefore(leaf.get()), -30L * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(leaf.get()), -24L * 3600);
  }
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(cert_.get()));
  addExtension(leaf.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.get(), cert_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(leaf.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(leaf.get(), cert_.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(leaf.get(), cert_.get(), NID_authority_key_identifier, "keyid");
  if (!X509_sign(leaf.get(), key_.get(), EVP_sha256())) throw std::runtime_error("leaf signing failed");

  std::unique_ptr<SSL_CTX, ContextDeleter> ctx(SSL_CTX_new(TLS_server_method()));
  // The context takes its own references to the certificate and key, so the local owners may
  // release theirs on return.
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), leaf.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), leafKey.get()) != 1)
    throw std::runtime_error("server context failed");
  return ctx;
}

}  // namespace testtls
