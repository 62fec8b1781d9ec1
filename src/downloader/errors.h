// The downloader's error kinds and the policy that decides which failures deserve another
// attempt on the same endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "models/records.h"

namespace downloader {

// An HTTP response outside 200-299. Message: "HTTP %d".
struct HttpStatusError : base::Detail {
  int statusCode = 0;
  base::Duration retryAfter{};  // zero: the response gave no usable Retry-After
  HttpStatusError(int code, base::Duration after) : statusCode(code), retryAfter(after) {}
};

base::Error newHTTPStatusError(int statusCode, base::Duration retryAfter);

// No endpoint of a list succeeded. The error's message is the joined per-endpoint failures
// ("all endpoints failed" when there are none) and those failures are its cause, so kind
// tests search every endpoint's history.
struct AllEndpointsFailedError : base::Detail {
  models::Endpoint LastEndpoint;         // the last endpoint tried
  std::optional<base::Error> LastError;  // what its attempts ended with
};

base::Error AllEndpointsFailed(models::Endpoint lastEndpoint, std::optional<base::Error> lastError,
                               std::optional<base::Error> err);

// A transfer that libcurl could not complete. The code tells certificate failures apart.
struct TransportError : base::Detail {
  int curlCode = 0;
  explicit TransportError(int code) : curlCode(code) {}
};

// What a transport failure says about the way to the server, for the texts shown to the player.
enum class TransportKind {
  Certificate,  // the server's certificate was refused (expired or not yet valid, unknown issuer, ...)
  Resolve,      // the server's name did not resolve
  Connect,      // no connection could be made
  Timeout,      // the time limit passed
  Other,
};
TransportKind transportKindOf(int curlCode);

// The first transport failure of the chain that concerns the server's certificate, or null.
const TransportError* FindCertificateFailure(const base::Error& err);

// A proxy of the environment (https_proxy, http_proxy, all_proxy) that refused the request's
// tunnel, could not be resolved or could not be reached: the proxy's failure, not the mirror's.
struct ProxyError : base::Detail {
  std::string proxy;      // the proxy's address as configured, without credentials
  int connectStatus = 0;  // the proxy's answer to CONNECT; 0 when it gave none
  int curlCode = 0;       // 0 when the transfer itself went through (a refused tunnel)
};

// True for 403, 408, 409, 423, 425, 429 and 500-599.
bool retryableHTTPStatus(int statusCode);

// False for permanent failures, statuses not listed above, certificate verification
// failures and a cancelled context; true otherwise (a passed deadline included).
bool isRetryable(const base::Error& err);

// The wait a Retry-After value asks for at `now`: whole seconds or one of the three HTTP
// date forms; zero when absent, malformed, not positive or in the past.
base::Duration parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

// The trimmed message, then "\nПовторная попытка <attempt>/<attempts>...".
std::string retryMessage(std::string_view message, int attempt, int attempts);

}  // namespace downloader
