// A plain HTTP/1.1 file server on 127.0.0.1 for tests that need a mirror: it serves bodies
// from a map of request paths, answers 404 for every other path, closes each connection
// after one response and counts the requests for every path.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "support/test_server.h"

namespace testsupport {

class HttpServer {
 public:
  HttpServer();  // listening on a free port when the constructor returns
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves body with the given status for path ("/dir/file.jar"; the query is not part of
  // it; compared with the path as sent, percent-encoding included). Replaces an earlier body.
  void serve(const std::string& path, std::string body, int status = 200);
  // path answers 404 again.
  void remove(const std::string& path);

  // http://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  // GET and HEAD requests received for path so far, whatever their answer.
  int requests(const std::string& path) const;
  int totalRequests() const;

 private:
  struct Reply {
    int status;
    std::string body;
  };
  testserver::Reply answer(const testserver::Request& request);

  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> counts_;
  int total_ = 0;
  testserver::Server server_;  // last: it stops answering before the maps go
};

}  // namespace testsupport
