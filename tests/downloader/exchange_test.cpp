// One exchange seen from its sink: the answer it is handed (status, headers in the order
// received, declared length) is the final one, after redirects, on the caller's thread and on
// the transfer loop alike; an answer outside 2xx never reaches the sink.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "downloader/http.h"
#include "support/matchers.h"
#include "support/test_server.h"

namespace downloader {
namespace {

using testserver::Reply;
using testserver::Server;
using testsupport::IsOk;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Accepts everything and keeps it for the checks. It has no lock, so a test reads it after Do has
// returned. The count of begins tells one hand-over from several, which the stored response alone
// could not, as a later one would overwrite it.
class RecordingSink final : public BodySink {
 public:
  base::Result<void> begin(const Response& response) override {
    ++begins;
    seen = response;
    return {};
  }
  bool write(const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }

  int begins = 0;
  Response seen;
  std::string body;
};

// The headers of an answer but those the test server adds on its own.
Headers scripted(const Response& r) {
  // Order, repeated names and letter case are kept, because the tests compare all three.
  Headers out;
  for (const auto& [name, value] : r.headers)
    if (name != "Content-Length" && name != "Connection") out.emplace_back(name, value);
  return out;
}

class ExchangeTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the path: true registers the server's origin for the loop before the
  // client is fetched, false leaves the exchange on the calling thread. A request that cannot be
  // built comes back as the error.
  base::Result<Response> get(Server& server, const std::string& path, RecordingSink& sink) {
    if (GetParam()) pool.serveOnLoop(server.origin());
    auto client = pool.get(std::chrono::seconds(10), {});
    auto request = newRequest(server.url(path));
    if (!request) return base::Fail(request.error());
    return client->Do(base::Context::Background(), *request, sink, base::SteadyClock());
  }

  // One pool for each test, so an origin put on the loop in one run does not affect the other.
  HttpClientPool pool;
};

INSTANTIATE_TEST_SUITE_P(OwnThreadAndLoop, ExchangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnTheLoop" : "OnTheCallersThread"; });

TEST_P(ExchangeTest, TheSinkIsHandedTheFinalAnswerAsReceived) {
  Reply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/final"}, {"ETag", "\"of-the-redirect\""}};
  Reply final;
  final.body = "hello";
  final.headers = {{"ETag", "  \"v1\"  "}, {"X-Mirror", "a"}, {"x-mirror", "b"}};
  Reply chunked;
  chunked.omitContentLength = true;
  chunked.headers = {{"Transfer-Encoding", "chunked"}};
  // The chunk framing is written by hand: 5 is the length of hello in hexadecimal, and the 0 chunk
  // ends the body. The sink must get hello without the framing.
  chunked.body = "5\r\nhello\r\n0\r\n\r\n";
  // The handler captures the replies by reference, so they are declared before the server and
  // outlive it.
  Server server([&](const testserver::Request& r) {
    if (r.target == "/hop") return redirect;
    if (r.target == "/chunked") return chunked;
    return final;
  });

  struct Case {
    const char* name;
    std::string path;
    int64_t length;
    Headers headers;
  };
  // Blanks around a value are trimmed, while X-Mirror and x-mirror stay two entries in their own
  // spelling.
  const Headers finalHeaders = {{"ETag", "\"v1\""}, {"X-Mirror", "a"}, {"x-mirror", "b"}};
  for (const Case& c : std::vector<Case>{
           {"a plain answer", "/final", 5, finalHeaders},
           {"the answer after a redirect", "/hop", 5, finalHeaders},
           {"a chunked answer has no declared length", "/chunked", -1, {{"Transfer-Encoding", "chunked"}}},
       }) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    auto r = get(server, c.path, sink);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->statusCode, 200);
    // One begin even for /hop: the 302 and its ETag are not handed over.
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.seen.statusCode, 200);
    EXPECT_EQ(sink.seen.contentLength, c.length);
    EXPECT_EQ(scripted(sink.seen), c.headers);
    // Looking up etag finds ETag, so header() ignores letter case although the list preserves it.
    EXPECT_EQ(sink.seen.header(base::ToLowerASCII(c.headers.front().first)), c.headers.front().second);
    EXPECT_EQ(sink.body, "hello");
  }
}

// A 503 is a successful exchange at this level: the result holds a Response, not an error, so the
// caller can read the status and Retry-After. The length of 9 is that of "try later", whose text
// is not passed on.
TEST_P(ExchangeTest, AnErrorAnswerComesBackWithItsHeadersAndNeverReachesTheSink) {
  Reply busy;
  busy.status = 503;
  busy.headers = {{"Retry-After", "7"}};
  busy.body = "try later";
  Server server(testserver::always(busy));
  RecordingSink sink;
  auto r = get(server, "/doc", sink);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->statusCode, 503);
  EXPECT_EQ(r->header("Retry-After"), "7");
  EXPECT_EQ(r->contentLength, 9);
  EXPECT_EQ(sink.begins, 0);
  EXPECT_EQ(sink.body, "");
}

}  // namespace
}  // namespace downloader
