// The downloader: fetches small documents and downloads verified files from ordered lists of
// mirror endpoints, with endpoint health, retries and progress reports.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "downloader/clock.h"
#include "downloader/endpoints.h"
#include "downloader/errors.h"
#include "downloader/http.h"
#include "downloader/progress.h"
#include "models/records.h"
#include "paths/pending_file.h"
#include "progress/reporter.h"

namespace downloader {

// A file whose document gives no size is still not read without end: beyond the largest
// archive the extractor accepts, nothing the updater installs could use it.
inline constexpr int64_t kDefaultMaxUnsizedFileBytes = int64_t{1} << 31;

// The values of the client's settings that are not given (zero or negative).
inline constexpr base::Duration kDefaultRequestTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultDownloadTimeout = std::chrono::seconds(1800);
inline constexpr int64_t kDefaultDocumentBytes = int64_t{2} << 20;  // a fetched document
inline constexpr int32_t kDefaultStallBytes = 1024;
inline constexpr int32_t kDefaultStallSeconds = 20;
inline constexpr int kDefaultMaxAttempts = 3;
inline constexpr base::Duration kDefaultRetryBaseDelay = std::chrono::milliseconds(300);
inline constexpr base::Duration kDefaultRetryMaxDelay = std::chrono::seconds(2);
inline constexpr base::Duration kDefaultFailureCooldown = std::chrono::seconds(60);

// Flush: the file is flushed to stable storage before it takes its name. StartWriteBack:
// its write-back is only started, for a caller that makes many files durable with one
// barrier before anything relies on them.
enum class Durability { Flush, StartWriteBack };

// Make: the destination directory is made when missing. Exists: the caller made it, so
// nothing checks it again for every file.
enum class DestDir { Make, Exists };

// How a downloaded file takes its name.
struct Placement {
  mode_t mode = 0600;  // permission bits of the file (before the umask)
  Durability durability = Durability::Flush;
  // No: a file already there under the name fails the download ("link <target>: File
  // exists", or "rename ...: File exists") instead of being replaced.
  paths::Replace replace = paths::Replace::Yes;
  DestDir destDir = DestDir::Make;
};

class PartialBody;

struct FetchResult {
  std::string body;
  models::Endpoint endpoint;  // the endpoint that served it
};

// The settings of a client. Each starts at its default; a value given as zero, negative or
// absent takes the default when the client is made (Normalized), so the client reads each
// one as it is.
struct ClientOptions {
  base::Duration requestTimeout = kDefaultRequestTimeout;     // an endpoint's limit when it sets none
  base::Duration downloadTimeout = kDefaultDownloadTimeout;   // one download attempt, body included
  int maxAttempts = kDefaultMaxAttempts;                      // attempts per endpoint
  base::Duration retryBaseDelay = kDefaultRetryBaseDelay;     // first retry wait, doubled per attempt
  base::Duration retryMaxDelay = kDefaultRetryMaxDelay;       // cap of every retry wait
  base::Duration failureCooldown = kDefaultFailureCooldown;   // how long a failed endpoint goes last
  int64_t maxUnsizedFileBytes = kDefaultMaxUnsizedFileBytes;  // a download without a declared size
  int parallelDownloads = 0;  // files of one operation fetched at once; <= 0: one
  // Stall detection of endpoints that set none: an attempt that receives fewer than
  // stallBytes bytes in any stallSeconds seconds (0: off) fails with a transient error.
  int32_t stallBytes = kDefaultStallBytes;
  std::optional<int32_t> stallSeconds = kDefaultStallSeconds;
  // Where downloads of at least kPartialMinBytes keep what they received when the run
  // abandons them, for a later run to go on from ("" : nowhere; such a download only goes
  // on between the attempts of one run).
  std::string partialDir{};

  // These options with every unset value replaced by its default.
  ClientOptions Normalized() const;
};

// Passed by value: every copy shares one HTTP client pool, one health table, one reporter
// and one clock. Its options are normalized once, when it is made, and read as they are.
class Client {
 public:
  // Default options, its own pool and health table, the steady clock and a reporter that
  // shows nothing.
  Client();
  // The normalized options, its own pool and health table and the steady clock; a missing
  // reporter becomes one that shows nothing.
  Client(const ClientOptions& options, std::shared_ptr<progress::Reporter> reporter);

  const ClientOptions& options() const { return options_; }
  progress::Reporter& reporter() const { return *reporter_; }

  // The body of the first endpoint (in order) that serves at most `limit` bytes (<= 0: 2 MiB)
  // with a 2xx status. Fails with "no endpoints available" when none is usable, otherwise
  // with an AllEndpointsFailedError listing every endpoint's attempts.
  base::Result<FetchResult> FetchSmallWithMessage(const base::Context& ctx,
                                                  const std::vector<models::Endpoint>& endpoints,
                                                  int64_t limit, const std::string& message) const;

  // Downloads the file into destDir under the last element of its Name ("artifact" when
  // empty), verified by size and SHA-256, placed as `placement` says (by default flushed,
  // owner-only, replacing an existing file only once the new one is complete). The body
  // goes into a temporary file in destDir that takes the name only when verified. Returns
  // the installed path. Fails with "no file URLs available" when no
  // endpoint is usable, with the digest check's error when the expected digest is
  // malformed, otherwise with an AllEndpointsFailedError.
  base::Result<std::string> DownloadFileWithProgress(const base::Context& ctx,
                                                     const std::vector<models::Endpoint>& endpoints,
                                                     const std::string& destDir, const models::FileSpec& file,
                                                     DownloadProgress progress,
                                                     const Placement& placement = {}) const;

 private:
  // Tests reach the options, the collaborators and the steps below through it.
  friend struct ClientTestAccess;

  // ---- one endpoint ----
  base::Result<std::string> fetchEndpoint(const base::Context& ctx, const models::Endpoint& endpoint,
                                          int64_t limit) const;
  base::Result<std::string> downloadOne(const base::Context& ctx, const models::Endpoint& endpoint,
                                        const std::string& destDir, const models::FileSpec& file,
                                        DownloadProgress progress, const Placement& placement = {},
                                        PartialBody* partial = nullptr) const;
  // The endpoint's TimeoutMillis when positive, otherwise the request timeout.
  base::Duration endpointTimeout(const models::Endpoint& endpoint) const;
  // The endpoint's stall values where it sets them, otherwise the client's.
  StallLimit stallLimit(const models::Endpoint& endpoint) const;
  // The pooled client for the pair.
  base::Result<std::shared_ptr<HTTPClient>> httpClient(base::Duration connectTimeout,
                                                       base::Duration totalTimeout) const;

  // ---- order and health ----
  // Enabled endpoints in preference order, those cooling after a recent failure last.
  std::vector<models::Endpoint> orderEndpoints(const std::vector<models::Endpoint>& endpoints) const;
  void markEndpointFailure(const models::Endpoint& endpoint) const;
  void markEndpointSuccess(const models::Endpoint& endpoint) const;

  // ---- retries ----
  // Runs attempt up to maxAttempts times while its failures are retryable, waiting between
  // attempts; notice(next, attempts) is called before each wait. Returns the failures as
  // "attempt %d/%d: <error>" lines.
  base::Result<void> withRetries(const base::Context& ctx, const std::function<base::Result<void>()>& attempt,
                                 const std::function<void(int, int)>& notice = {}) const;
  // Tries the endpoints in the given order, each with retries (retryText heads the retry
  // line), until attempt succeeds for one, and marks their health. Returns that endpoint,
  // or an AllEndpointsFailedError listing every endpoint's attempts.
  base::Result<models::Endpoint> firstSuccessful(
      const base::Context& ctx, const std::vector<models::Endpoint>& ordered,
      const std::function<base::Result<void>(const models::Endpoint&)>& attempt,
      const std::string& retryText) const;
  // The wait after the given attempt failed with err.
  base::Duration retryDelay(int attempt, const base::Error& err) const;

  // ---- progress ----
  void reportDownloadStart(const DownloadProgress& progress) const;

  ClientOptions options_;
  std::shared_ptr<progress::Reporter> reporter_;  // never null
  std::shared_ptr<HttpClientPool> pool_;          // never null
  std::shared_ptr<EndpointHealth> health_;        // never null
  std::shared_ptr<Clock> clock_;  // cool-downs, retry waits and the response-header wait; never null
};

// Client(options, reporter).
Client NewClient(const ClientOptions& options, std::shared_ptr<progress::Reporter> reporter);

// NewClient with the two timeouts and every other option at its default.
Client NewWithTimeouts(base::Duration requestTimeout, base::Duration downloadTimeout,
                       std::shared_ptr<progress::Reporter> reporter);

// Sleeps for d on the clock unless ctx ends first, in which case the context's error comes
// back.
base::Result<void> waitForRetry(const base::Context& ctx, base::Duration d, Clock& clock);

// The HTTP status error of a response outside 2xx, with its Retry-After wait.
base::Error responseStatusError(const Response& response);

}  // namespace downloader
