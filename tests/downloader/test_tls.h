// Throw-away certificate authorities for HTTPS tests: a CA, a server certificate for
// 127.0.0.1 and localhost signed by it, and a server TLS context that presents it.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace testtls {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct ContextDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

class Authority {
 public:
  explicit Authority(const std::string& name);
  // The CA certificate in PEM form, for a trust bundle.
  std::string pem() const;
  // The file name under which a hashed certificate directory holds this CA ("1a2b3c4d.0").
  std::string hashedName() const;
  enum class Validity { Current, Expired };
  // A server context presenting a certificate for 127.0.0.1 and localhost issued by this CA;
  // Expired: one whose validity ended a day ago (as a computer whose clock runs ahead sees a
  // current one).
  std::unique_ptr<SSL_CTX, ContextDeleter> serverContext(Validity validity = Validity::Current) const;

 private:
  std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
  std::unique_ptr<X509, CertDeleter> cert_;
};

}  // namespace testtls
