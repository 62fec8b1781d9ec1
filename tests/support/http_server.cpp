/*
 * Answers test requests from a map of paths to replies and counts them. A test calls serve and
 * remove, also between requests, while the server calls answer for what arrives. One mutex guards
 * the map and both counters, so a reply and its count belong together.
 */
#include "support/http_server.h"

namespace testsupport {

HttpServer::HttpServer() : server_([this](const testserver::Request& request) { return answer(request); }) {}

HttpServer::~HttpServer() = default;

void HttpServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  replies_[path] = Reply{status, std::move(body)};
}

void HttpServer::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  replies_.erase(path);
}

std::string HttpServer::url(const std::string& path) const { return server_.url(path); }

int HttpServer::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

int HttpServer::totalRequests() const {
  std::lock_guard lock(mu_);
  return total_;
}

// One request per connection: the clients under test must not wait for a reused one.
testserver::Reply HttpServer::answer(const testserver::Request& request) {
  // The query is cut off, so "/a.json?x=1" counts as "/a.json"; without a '?' find gives npos and
  // the whole target is kept.
  const std::string path = request.target.substr(0, request.target.find('?'));
  testserver::Reply reply;
  reply.status = 404;
  reply.body = "not found\n";
  reply.headers = {{"Content-Type", "application/octet-stream"}};
  reply.close = true;
  std::lock_guard lock(mu_);
  // Counted before the lookup, so requests answered with 404 are included.
  ++counts_[path];
  ++total_;
  if (auto it = replies_.find(path); it != replies_.end()) {
    reply.status = it->second.status;
    reply.body = it->second.body;
  }
  return reply;
}

}  // namespace testsupport
