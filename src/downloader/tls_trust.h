// The certificates that TLS peers are checked against. Loading a full system bundle costs
// tens of milliseconds of CPU, and libcurl would load it again for every connection; here it
// is loaded once per process and every connection's TLS context shares the one store.
#pragma once

#include <curl/curl.h>

#include <string>

namespace downloader {

// Where trusted certificates come from: the file and directory named by SSL_CERT_FILE and
// SSL_CERT_DIR, each in place of libcurl's built-in one.
struct TrustLocations {
  std::string file;
  std::string dir;
  bool operator==(const TrustLocations&) const = default;
};

// Read from the environment at each call, so that a change applies to the next transfer.
TrustLocations currentTrustLocations();

// One transfer's use of the shared store: set up by useSharedTrust, alive until the
// transfer ends.
struct TrustUse {
  TrustLocations at;
  std::string failure;  // why the store could not be loaded: "error setting certificate file: <file>"
};

// Makes the TLS connections of easy check their peers against the shared store for
// use.at, loaded at the first connection that needs it. A store that cannot be loaded fails
// the connection with CURLE_SSL_CACERT_BADFILE and use.failure says why. Where libcurl's
// TLS is not OpenSSL's, easy is given the locations and libcurl loads them itself.
void useSharedTrust(CURL* easy, TrustUse& use);

}  // namespace downloader
