// The HTTP side of the downloader, on libcurl: GET requests with the endpoint's headers, and
// pooled client configurations that share one connection cache.
//
// Threads. A caller is any thread that calls HTTPClient::Do: the run's main thread, or one of
// the tree installer's workers (up to parallel_downloads at once). Besides them there are:
//   - the transfer loop (TransferLoop, curl_pool.h): one thread per pool, started with the
//     first transfer to an origin that has answered over HTTP/2, ended with the pool;
//   - a hashing writer (HashingWriter, file_writer.h): one thread per download body not known
//     to be at most 1 MiB, while it is received, which hashes and writes it.
// Which thread runs what during one Do (exchange.cpp):
//   - configure, and interpret once the transfer has ended: the caller;
//   - libcurl's callbacks (header, write, progress) and the exchange's check for the end of
//     the context, the header wait and the stall: the caller for a transfer on its own handle;
//     the loop for a transfer on the loop, while the caller waits in TransferLoop::run;
//   - BodySink::begin/write: the thread of the callbacks, except on the loop, where a body of
//     at most 128 KiB is kept in memory and given to the sink on the caller after the end;
//   - file writes and hashing: the thread of BodySink::write for bodies of at most 1 MiB, the
//     hashing writer's thread for the others (BodySink::write only queues their bytes).
// The exchange's own state has one thread at a time and needs no lock: the loop hands it back
// under the loop's lock. Locks (base::Mutex, checked by clang's -Wthread-safety):
//   - HTTPClient::mu_: its idle easy handles; HttpClientPool::mu_: its clients by timeouts;
//   - CurlShares::originsMu_: the origins served on the loop; CurlShares::Locks: libcurl's
//     shared caches, taken by libcurl itself; `connectionsBusy` (atomic) lets one transfer at
//     a time use the shared connection cache;
//   - TransferLoop::mu_: the jobs handed to the loop, the jobs ended, and its stop;
//   - HashingWriter::mu_: its full and spare buffers, its error and its end;
//   - the TLS trust store's lock (tls_trust.cpp): the store and the locations it was read from;
//   - EndpointHealth::mu_, TransferTracker::mu_, ProgressGroup::mu_ (its counts) and
//     ProgressGroup::showing_ (one status shown at a time; taken before mu_, never inside it).
// No lock of these is held while another is taken, but ProgressGroup::showing_, held while
// a status is shown (mu_ and the reporter's own lock are taken inside it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "downloader/clock.h"
#include "downloader/request.h"

namespace downloader {

// The final response of an exchange (after redirects).
struct Response {
  int statusCode = 0;
  int64_t contentLength = -1;                                // -1: not declared
  std::vector<std::pair<std::string, std::string>> headers;  // as received

  // The first value of a header (any letter case), or "".
  std::string header(std::string_view name) const;
  bool ok() const { return statusCode >= 200 && statusCode <= 299; }
};

// Receives the body of a successful (2xx) response.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, before the first byte of the body (also for an empty body). An error stops
  // the transfer and is what the exchange returns.
  virtual base::Result<void> begin(const Response& response) = 0;
  // One received chunk. Returning false stops the transfer; the exchange still succeeds and
  // the sink knows why it stopped.
  virtual bool write(const char* data, size_t size) = 0;
};

// How many bytes of an error body are read (and discarded) so the connection can be reused.
inline constexpr int64_t kDrainLimit = 4096;

struct CurlShares;
struct CurlSlot;

// One libcurl configuration: connection set-up and response headers each within
// connectTimeout, the whole exchange within totalTimeout (zero: no limit), at most four
// redirects, TCP keep-alive every 30 s, certificates always verified. Easy handles are
// reused between requests; safe to use from several threads.
class HTTPClient {
 public:
  HTTPClient(base::Duration connectTimeout, base::Duration totalTimeout, std::shared_ptr<CurlShares> shares);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends the request and streams a 2xx body into the sink. A response outside 2xx is
  // returned with at most 4096 bytes of its body read and discarded; the caller turns it
  // into an error. Failures to get a response come back as transport errors; when ctx ends
  // first, the context's own error. The wait for response headers is timed by clock.
  base::Result<Response> Do(const base::Context& ctx, const Request& request, BodySink& sink, Clock& clock);

  base::Duration connectTimeout() const { return connectTimeout_; }
  base::Duration totalTimeout() const { return totalTimeout_; }

 private:
  base::Result<std::unique_ptr<CurlSlot>> takeSlot() EXCLUDES(mu_);
  void giveBack(std::unique_ptr<CurlSlot> slot) EXCLUDES(mu_);

  base::Duration connectTimeout_;
  base::Duration totalTimeout_;
  std::shared_ptr<CurlShares> shares_;
  base::Mutex mu_;
  std::vector<std::unique_ptr<CurlSlot>> idle_ GUARDED_BY(mu_);
};

// A client with its own connections (not shared with any other client).
std::shared_ptr<HTTPClient> newHTTPClient(base::Duration connectTimeout, base::Duration totalTimeout);

struct HttpClientKey {
  base::Duration connectTimeout{};
  base::Duration totalTimeout{};
  auto operator<=>(const HttpClientKey&) const = default;
};

// One client per timeout pair; all of them share one connection cache, DNS cache and TLS
// session cache, so a document fetch and the downloads that follow reuse connections.
class HttpClientPool {
 public:
  HttpClientPool();
  std::shared_ptr<HTTPClient> get(base::Duration connectTimeout, base::Duration totalTimeout);
  // Runs the transfers to origin ("scheme://host:port", lower case) on the transfer loop
  // from now on, as once the origin has answered over HTTP/2.
  void serveOnLoop(const std::string& origin);

 private:
  base::Mutex mu_;
  std::shared_ptr<CurlShares> shares_;
  std::map<HttpClientKey, std::shared_ptr<HTTPClient>> clients_ GUARDED_BY(mu_);
};

}  // namespace downloader
