// A small scripted HTTP/1.1 server on 127.0.0.1 for the tests, optionally over TLS. Each
// request is answered by a handler that decides status, headers, body, delays, pacing and
// truncation (a HEAD request gets the head only), or holds the answer back; the server records
// every request, counts connections, and lets a test wait for requests and for clients that
// hang up on held answers instead of sleeping.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testserver {

struct Request {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  int connection = 0;                                        // number of the connection it came on, from 1
  std::chrono::steady_clock::time_point at;                  // when its head was read

  // The values of a header, any letter case.
  std::vector<std::string> values(const std::string& name) const;
  // Its first value; "" when the header is absent.
  std::string value(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Declared length; when it exceeds the body the connection is closed after the body
  // (a truncated response). Unset: the body's size.
  std::optional<int64_t> contentLength;
  bool omitContentLength = false;            // no length: the body ends when the connection closes
  std::chrono::milliseconds headerDelay{0};  // silence before the status line
  size_t chunkSize = 0;                      // body pacing: this many bytes ...
  std::chrono::milliseconds chunkDelay{0};   // ... then this pause
  // After this many bytes of the body the server goes silent for `silence` (or until it
  // stops), then sends the rest: a stalled transfer.
  std::optional<size_t> silentAfter;
  std::chrono::milliseconds silence{0};
  bool close = false;
  // The status line waits until the client hangs up (the reply is then abandoned: nothing is
  // sent) or the server stops; after kHoldLimit it is sent.
  bool hold = false;
};

// Longer than any test waits for a held reply: the limit only keeps a failing test from
// hanging.
inline constexpr std::chrono::seconds kHoldLimit{20};

// A 200 reply with this body.
Reply body(std::string text);

// A 200 reply with this body and ETag, or, for a request of the rest from byte N
// ("Range: bytes=N-" with "If-Range" the same tag), a 206 reply with only that rest.
Reply resumable(const Request& request, const std::string& body, const std::string& etag);

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  // ssl: when given, connections speak TLS with this context (the server takes a reference).
  explicit Server(Handler handler, SSL_CTX* ssl = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // http(s)://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  // http(s)://127.0.0.1:<port>, the origin a client pool keys its connections by.
  std::string origin() const { return url(""); }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Body bytes handed to the network so far, over every request.
  int64_t bodyBytes() const { return bodyBytes_.load(); }
  std::vector<Request> requests() const;
  // Requests whose target equals path.
  int hits(const std::string& path) const;
  // Pauses in handlers end early when the server stops.
  bool sleep(std::chrono::milliseconds d);

  // Wait until the server has read the heads of n requests in all, or until n held replies
  // were abandoned; true once they have, false when `limit` passed first (a failing test).
  bool awaitRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool awaitAbandoned(int n, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Connection;
  void acceptLoop();
  void serve(int fd, int number);
  void serveConnection(int fd, int number);
  // Waits while a reply is held; false when it is not to be sent (the client hung up, or the
  // server stops).
  bool holdReply(int fd);

  Handler handler_;
  SSL_CTX* ssl_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int64_t> bodyBytes_{0};
  std::atomic<bool> stopping_{false};
  int abandoned_ = 0;  // guarded by mu_
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// A handler answering every request with the same reply.
Handler always(Reply reply);

// A handler that answers the n-th request (from 0) with replies[n], repeating the last one.
Handler sequence(std::vector<Reply> replies);

}  // namespace testserver
