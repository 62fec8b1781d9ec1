#include "downloader/tls_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string_view>

#include "base/mutex.h"
#include "downloader/curl_pool.h"

namespace downloader {
namespace {

// libcurl's built-in locations, which SSL_CERT_FILE and SSL_CERT_DIR replace.
const TrustLocations& builtInLocations() {
  static const TrustLocations locations = [] {
    globalInit();
    TrustLocations built;
    CURL* easy = curl_easy_init();
    if (!easy) return built;
    char* value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK && value) built.file = value;
    value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &value) == CURLE_OK && value) built.dir = value;
    curl_easy_cleanup(easy);
    return built;
  }();
  return locations;
}

bool tlsIsOpenSSL() {
  static const bool openssl = [] {
    globalInit();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
  }();
  return openssl;
}

// The store of the locations asked for last. A transfer that asks for other locations
// replaces it; connections that hold the old one keep it until they end.
class SharedStore {
 public:
  // A reference to the store for at, which the caller frees; null and the reason when it
  // cannot be loaded.
  X509_STORE* acquire(const TrustLocations& at, std::string& failure) {
    base::MutexLock lock(mu_);
    if (!store_ || at_ != at) {
      X509_STORE* loaded = load(at, failure);
      if (!loaded) return nullptr;
      if (store_) X509_STORE_free(store_);
      store_ = loaded;
      at_ = at;
    }
    X509_STORE_up_ref(store_);
    return store_;
  }

 private:
  // As libcurl fills its own: the file's certificates, the directory looked up by subject,
  // trusted certificates preferred when a chain is built, and a trusted intermediate enough.
  static X509_STORE* load(const TrustLocations& at, std::string& failure) {
    X509_STORE* store = X509_STORE_new();
    if (!store) {
      failure = "out of memory";
      return nullptr;
    }
    if (!at.file.empty() && X509_STORE_load_file(store, at.file.c_str()) != 1) {
      failure = "error setting certificate file: " + at.file;
    } else if (!at.dir.empty() && X509_STORE_load_path(store, at.dir.c_str()) != 1) {
      failure = "error setting certificate path: " + at.dir;
    } else {
      X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
      return store;
    }
    X509_STORE_free(store);
    ERR_clear_error();  // what went wrong is said above, not in a later transfer's error
    return nullptr;
  }

  base::Mutex mu_;
  TrustLocations at_ GUARDED_BY(mu_);
  X509_STORE* store_ GUARDED_BY(mu_) = nullptr;  // kept for the life of the process
};

SharedStore& sharedStore() {
  static SharedStore* store = new SharedStore;  // never destroyed: transfers may outlive statics
  return *store;
}

// Called by libcurl on each new connection's TLS context, after its own set-up.
CURLcode installStore(CURL*, void* sslctx, void* user) {
  auto& use = *static_cast<TrustUse*>(user);
  X509_STORE* store = sharedStore().acquire(use.at, use.failure);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store);
  X509_STORE_free(store);
  return CURLE_OK;
}

}  // namespace

TrustLocations currentTrustLocations() {
  TrustLocations at = builtInLocations();
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) at.file = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) at.dir = dir;
  return at;
}

void useSharedTrust(CURL* easy, TrustUse& use) {
  if (!tlsIsOpenSSL()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, use.at.file.empty() ? nullptr : use.at.file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, use.at.dir.empty() ? nullptr : use.at.dir.c_str());
    return;
  }
  // libcurl loads nothing itself; the callback gives each context the shared store.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &use);
}

}  // namespace downloader
