/*
 * Serves scripted HTTP replies from one accept thread plus one thread per connection. The accept
 * thread registers each socket and starts its thread, which loops over reading a request head,
 * recording it, calling the handler and writing the reply as the Reply fields direct. The request
 * list, open descriptors, connection threads and abandoned count are shared under mu_, and cv_
 * announces changes to the waiting calls. Handlers run on connection threads, so one used by
 * several connections can be called concurrently.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testserver {

std::vector<std::string> Request::values(const std::string& name) const {
  // Both names are lowered before comparing, so "range" finds "Range"; repeated headers keep their
  // order of arrival.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) out.push_back(v);
  return out;
}

std::string Request::value(const std::string& name) const {
  auto all = values(name);
  return all.empty() ? "" : all.front();
}

// One accepted socket, plain or TLS, behind the same two calls. It frees the SSL object but does
// not own the descriptor, which serve() closes afterwards.
struct Server::Connection {
  int fd;
  SSL* ssl = nullptr;

  ~Connection() {
    if (ssl) SSL_free(ssl);
  }
  // Returns a positive count or -1; the end of the stream is also -1, so callers stop in the same
  // way for a hang-up and an error.
  ssize_t read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    ssize_t r;
    do r = ::recv(fd, buf, n, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 ? r : -1;
  }
  bool writeAll(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w;
      if (ssl) {
        int r = SSL_write(ssl, data, static_cast<int>(n));
        w = r > 0 ? r : -1;
      } else {
        // Without MSG_NOSIGNAL, writing to a client that hung up would raise SIGPIPE and could end
        // the whole test process.
        w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
};

Server::Server(Handler handler, SSL_CTX* ssl) : handler_(std::move(handler)), ssl_(ssl) {
  if (ssl_) SSL_CTX_up_ref(ssl_);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports for url().
  addr.sin_port = 0;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
  // The thread starts last because acceptLoop() uses the listening socket and the wake pipe at
  // once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, so that no descriptor or thread is added afterwards. Shutting
// the sockets down then unblocks connection threads waiting in a read. They are joined without mu_
// held, because serve() needs it to finish.
Server::~Server() {
  stopping_ = true;
  cv_.notify_all();
  (void)!::write(wakeFds_[1], "x", 1);
  acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  if (ssl_) SSL_CTX_free(ssl_);
}

std::string Server::url(const std::string& path) const {
  return std::string(ssl_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int Server::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  // The whole target is compared, query included: "/a?x=1" does not count for "/a".
  return static_cast<int>(
      std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.target == path; }));
}

bool Server::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, so the result is true after the full pause and false
  // when the server is stopping. The lock is released while waiting.
  return !cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

bool Server::awaitRequests(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The count runs from the server's start, not from this call, so requests that came earlier
  // satisfy it at once.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

bool Server::awaitAbandoned(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return abandoned_ >= n; });
}

bool Server::holdReply(int fd) {
  const auto end = std::chrono::steady_clock::now() + kHoldLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_) return false;
    // A client that hangs up shows as the end of its stream: it sends nothing while it
    // waits for the answer.
    pollfd p{fd, POLLRDHUP, 0};
    // The 10 ms timeout makes the loop look at stopping_ and the time limit regularly while the
    // client stays quiet.
    if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      {
        std::lock_guard lock(mu_);
        ++abandoned_;
      }
      cv_.notify_all();
      return false;
    }
  }
  return true;
}

void Server::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The byte in the wake pipe is only a signal to leave; it is not read.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int number = ++connections_;
    std::lock_guard lock(mu_);
    // The descriptor is listed before its thread starts, since serve() looks it up there to erase
    // it.
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

void Server::serve(int fd, int number) {
  serveConnection(fd, number);
  std::lock_guard lock(mu_);
  // Erasing and closing under one lock keeps the destructor from shutting down a number that was
  // already closed and perhaps reused.
  openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
  ::close(fd);
}

void Server::serveConnection(int fd, int number) {
  Connection conn{fd};
  if (ssl_) {
    conn.ssl = SSL_new(ssl_);
    SSL_set_fd(conn.ssl, fd);
    // A failed handshake ends the connection before any request is recorded, though connections()
    // has counted it.
    if (SSL_accept(conn.ssl) != 1) return;
  }
  std::string buffer;
  char chunk[16384];
  while (!stopping_) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = conn.read(chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    // Bytes after the blank line stay in the buffer and begin the next request on this connection.
    buffer.erase(0, end + 4);

    Request req;
    req.connection = number;
    req.at = std::chrono::steady_clock::now();
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.find(' ', sp1 + 1);
    req.method = requestLine.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
    // "/a".
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    {
      // Recording comes before the handler, so awaitRequests() can return while the reply is still
      // held. The lock is dropped first, which lets a handler call requests() or sleep().
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();

    Reply reply = handler_(req);
    if (reply.hold && !holdReply(fd)) return;
    if (reply.headerDelay.count() > 0 && !sleep(reply.headerDelay)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    int64_t declared = reply.contentLength.value_or(static_cast<int64_t>(reply.body.size()));
    // A client can only see the end of such a body by the close. A 10-byte body declared as 100
    // sends 10 bytes and then ends the connection.
    bool closeAfter =
        reply.close || reply.omitContentLength || declared > static_cast<int64_t>(reply.body.size());
    if (!reply.omitContentLength) out += "Content-Length: " + std::to_string(declared) + "\r\n";
    if (closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    if (!conn.writeAll(out.data(), out.size())) return;
    // Cleared only after the head is built, so a HEAD reply still declares the full body's length.
    if (req.method == "HEAD") reply.body.clear();
    // A chunkSize of 0 means the whole body in one write.
    size_t step = reply.chunkSize ? reply.chunkSize : std::max<size_t>(reply.body.size(), 1);
    for (size_t off = 0; off < reply.body.size();) {
      if (off > 0 && reply.chunkDelay.count() > 0 && !sleep(reply.chunkDelay)) return;
      size_t n = std::min(step, reply.body.size() - off);
      // Cuts a chunk short so that the silence starts at the exact byte: with chunks of 4 and
      // silentAfter 6, a 10-byte body goes out as 4, 2, silence, 4.
      if (reply.silentAfter && off < *reply.silentAfter) n = std::min(n, *reply.silentAfter - off);
      if (!conn.writeAll(reply.body.data() + off, n)) return;
      bodyBytes_ += static_cast<int64_t>(n);
      off += n;
      if (reply.silentAfter && off == *reply.silentAfter && !sleep(reply.silence)) return;
    }
    if (closeAfter) {
      // Sends the TLS close alert, so that the client sees an orderly end of the stream.
      if (conn.ssl) SSL_shutdown(conn.ssl);
      return;
    }
  }
}

Reply body(std::string text) {
  Reply r;
  r.body = std::move(text);
  return r;
}

Reply resumable(const Request& request, const std::string& body, const std::string& etag) {
  Reply r;
  r.headers.emplace_back("ETag", etag);
  r.body = body;
  const std::string range = request.value("Range");
  // Both headers must fit; with a different tag the client gets the whole body as a 200, since its
  // partial copy may be of other content.
  if (range.starts_with("bytes=") && request.value("If-Range") == etag) {
    // Parsing stops at the dash: "bytes=5-" gives 5, and a 12-byte body is then answered with
    // "bytes 5-11/12".
    size_t from = std::stoull(range.substr(6));
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(body.size() - 1) + "/" +
                                                std::to_string(body.size()));
    r.body = body.substr(from);
  }
  return r;
}

Handler always(Reply reply) {
  return [reply](const Request&) { return reply; };
}

Handler sequence(std::vector<Reply> replies) {
  // Copies of a std::function share this counter through the pointer, and it is atomic because
  // connections call the handler from their own threads.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return [replies = std::move(replies), next](const Request&) {
    size_t i = (*next)++;
    // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1. The list must not be empty.
    return replies[std::min(i, replies.size() - 1)];
  };
}

}  // namespace testserver
