/*
 * Runs small-document fetches of the downloader client against local servers with scripted
 * replies, and checks the body, the exact error text, the requests the servers counted and the
 * waits between attempts. Each test starts with a fresh reporter and fake clock, so recorded texts
 * and waits belong to that test. Within a test the client carries state from call to call: it
 * remembers which endpoints failed, and some tests show this by fetching twice or by asking
 * orderEndpoints. Cancellation and transfer limits are measured on the steady clock instead,
 * because they end real network traffic.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/strings.h"
#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/test_server.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using downloadertest::RecordingReporter;
using ::testing::HasSubstr;
using testsupport::FakeClock;
using testsupport::HasMessage;
using testsupport::IsOk;
using Waits = std::vector<base::Duration>;
using testserver::body;
using testserver::Reply;
using testserver::Server;

// The body is fixed text that the exact messages expected below do not contain, so an error that
// picked up the reply's body would fail them.
Reply status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r;
  r.status = code;
  r.headers = std::move(headers);
  r.body = "error page";
  return r;
}

// Retry waits pass on the fake clock: they cost no time and are asserted exactly.
class FetchTest : public ::testing::Test {
 protected:
  // The client is already built when this runs, so the clock is swapped in afterwards. A test that
  // replaces the clock member must call setClock again, or it would read waits from a clock the
  // client does not use.
  void SetUp() override { ClientTestAccess::setClock(client, clock); }

  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Must stay below reporter: members are initialised in declaration order, and this initialiser
  // reads it.
  Client client = NewWithTimeouts(2s, 10s, reporter);
  base::Context ctx = base::Context::Background();
};

TEST_F(FetchTest, ReturnsTheBodyAndTheServingEndpoint) {
  Server server(testserver::always(body("{\"channel\":\"stable\"}")));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m1", server.url("/tovik-updater.json"))}, 0, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, "{\"channel\":\"stable\"}");
  EXPECT_EQ(r->endpoint.ID, "m1");
  // One text is expected because the first attempt succeeds; a retry would add its own notices to
  // the list.
  EXPECT_EQ(reporter->indeterminateTexts(), std::vector<std::string>{"Подключение к серверам Quellmarch..."});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].values("User-Agent"), std::vector<std::string>{"QuellmarchUpdater/0.1"});
}

TEST_F(FetchTest, FailuresOfEveryMirrorAreJoinedOnePerLine) {
  Server a(testserver::always(status(404)));
  Server b(testserver::always(status(404)));
  // The endpoints are passed as b, a with equal tier and priority, yet the expected message has a
  // first: the ID settles the tie, not the position in the list. A 404 is not retried, so each
  // mirror adds one line, although the prefix still names the limit of three.
  auto r =
      client.FetchSmallWithMessage(ctx, {endpoint("b", b.url("/doc")), endpoint("a", a.url("/doc"))}, 0, "");
  ASSERT_THAT(r, HasMessage("a: attempt 1/3: HTTP 404\nb: attempt 1/3: HTTP 404"));
  auto* all = base::Find<AllEndpointsFailedError>(r.error());
  ASSERT_NE(all, nullptr);
  // The last endpoint is the one tried last, b, not the last one in the list passed in.
  EXPECT_EQ(all->LastEndpoint.ID, "b");
  ASSERT_TRUE(all->LastError);
  // The stored error lacks the "b: " prefix, which is added when the lines are joined.
  EXPECT_EQ(all->LastError->Message(), "attempt 1/3: HTTP 404");
  EXPECT_EQ(a.hits("/doc"), 1);
  EXPECT_EQ(b.hits("/doc"), 1);
}

TEST_F(FetchTest, ServerErrorsCostThreeRequestsAndWaitsOf300And600ms) {
  Server server(testserver::always(status(500)));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "Проверка\n");
  EXPECT_THAT(r, HasMessage("m: attempt 1/3: HTTP 500\nattempt 2/3: HTTP 500\nattempt 3/3: HTTP 500"));
  EXPECT_EQ(server.hits("/doc"), 3);
  // Three attempts have two gaps between them, and the second wait is double the first. No wait
  // follows the last attempt, since nothing comes after it.
  EXPECT_EQ(clock->waits(), (Waits{300ms, 600ms}));
  // The caller's message is shown before each of the three attempts, and a retry notice is
  // appended to it for each of the two waits, which makes five texts. The notice lands on a line
  // of its own because this message ends in a newline.
  EXPECT_EQ(reporter->indeterminateTexts(),
            (std::vector<std::string>{"Проверка\n", "Проверка\nПовторная попытка 2/3...", "Проверка\n",
                                      "Проверка\nПовторная попытка 3/3...", "Проверка\n"}));
}

TEST_F(FetchTest, RetryAfterLengthensTheWaitUpToTwoSeconds) {
  auto past = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* retryAfter;
    // The wait the client should choose: 1 s is longer than the usual 300 ms and is taken as it
    // is, 120 s is cut to 2 s, and a date in the past asks for no wait, so the usual 300 ms stays.
    base::Duration wait;
  } cases[] = {{"1", 1s}, {"120", 2s}, {past, 300ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    // A new clock for each case keeps the waits of earlier cases out of the comparison below.
    clock = std::make_shared<FakeClock>();
    ClientTestAccess::setClock(client, clock);
    Server server(testserver::sequence({status(429, {{"Retry-After", c.retryAfter}}), body("ok")}));
    auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
    EXPECT_THAT(r, IsOk());
    EXPECT_EQ(server.hits("/doc"), 2);
    EXPECT_EQ(clock->waits(), Waits{c.wait});
  }
}

TEST_F(FetchTest, WhichStatusesAreRetried) {
  struct Case {
    int code;
    // How many times the server is asked: 3 is the full number of attempts, 1 means the status is
    // final at once. The 301 here carries no Location header, so there is nothing to follow and it
    // is reported like any other status.
    int requests;
  } cases[] = {{403, 3}, {408, 3}, {409, 3}, {423, 3}, {425, 3}, {429, 3}, {500, 3}, {502, 3},
               {503, 3}, {599, 3}, {400, 1}, {401, 1}, {404, 1}, {410, 1}, {418, 1}, {301, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Server server(testserver::always(status(c.code)));
    auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
    // Asserted first because the checks below call r.error(), which needs a failed result.
    ASSERT_THAT(r, HasMessage(HasSubstr(fmt::format("HTTP {}", c.code))));
    EXPECT_EQ(server.hits("/doc"), c.requests);
    ASSERT_NE(base::Find<HttpStatusError>(r.error()), nullptr);
    EXPECT_EQ(base::Find<HttpStatusError>(r.error())->statusCode, c.code);
  }
}

TEST_F(FetchTest, SizeLimitAtAndOneOver) {
  Server exact(testserver::always(body(std::string(100, 'x'))));
  // The limit is inclusive: 100 bytes pass with a limit of 100, while the 101 bytes below are
  // refused and the fetch moves on to the next endpoint.
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", exact.url("/doc"))}, 100, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body.size(), 100u);

  Server over(testserver::always(body(std::string(101, 'x'))));
  Server good(testserver::always(body("fine")));
  r = client.FetchSmallWithMessage(ctx, {endpoint("a", over.url("/doc")), endpoint("b", good.url("/doc"))},
                                   100, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->endpoint.ID, "b");
  EXPECT_EQ(over.hits("/doc"), 1) << "an over-long document is not retried";
  // With no mark, a would come before b by ID, so b in front proves that a was marked. The path
  // here is /x and not /doc, so the mark does not depend on the full URL.
  EXPECT_EQ(ClientTestAccess::orderEndpoints(
                client, {endpoint("a", over.url("/x")), endpoint("b", good.url("/x"))})[0]
                .ID,
            "b")
      << "a permanent failure marks the endpoint failed too";
}

TEST_F(FetchTest, DefaultLimitIsTwoMebibytes) {
  // One byte more than 2 * 1024 * 1024 = 2097152. The limit argument of 0 below selects the
  // default.
  Server server(testserver::always(body(std::string(2097153, 'x'))));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_THAT(r, HasMessage("m: attempt 1/3: response exceeds 2097152 bytes"));
  EXPECT_TRUE(base::IsPermanent(r.error()));
}

TEST_F(FetchTest, NoUsableEndpointMeansNoRequest) {
  auto off = endpoint("off", "http://127.0.0.1:1/doc");
  off.Settings.Enabled = false;
  auto r = client.FetchSmallWithMessage(ctx, {off, endpoint("empty", "")}, 0, "");
  EXPECT_THAT(r, HasMessage("no endpoints available"));
  // The list is found unusable before any status text is shown, so the user sees no connecting
  // message for a fetch that cannot start.
  EXPECT_TRUE(reporter->shown().empty());
}

TEST_F(FetchTest, AFailedMirrorGoesLastForLaterOperations) {
  Server bad(testserver::always(status(404)));
  Server good(testserver::always(body("doc")));
  // The same list serves both fetches, so the changed order comes from what the client remembers.
  // The first fetch asks a, gets 404 and falls back to b; the second asks b and is done.
  std::vector<models::Endpoint> list = {endpoint("a", bad.url("/doc")), endpoint("b", good.url("/doc"))};
  ASSERT_THAT(client.FetchSmallWithMessage(ctx, list, 0, ""), IsOk());
  ASSERT_THAT(client.FetchSmallWithMessage(ctx, list, 0, ""), IsOk());
  EXPECT_EQ(bad.hits("/doc"), 1) << "the second fetch started with the healthy mirror";
  EXPECT_EQ(good.hits("/doc"), 2);
}

TEST_F(FetchTest, AnEndedContextFailsEveryRemainingEndpointAtOnce) {
  Server server(testserver::always(body("doc")));
  auto canceled = base::Context::WithCancel(ctx);
  canceled.Cancel();
  auto r = client.FetchSmallWithMessage(
      canceled, {endpoint("a", server.url("/1")), endpoint("b", server.url("/2"))}, 0, "");
  // No "attempt 1/3" appears, unlike in other failures: the ended context is noticed before an
  // attempt starts, which also explains why the server sees no request.
  EXPECT_THAT(r, HasMessage("a: context canceled\nb: context canceled"));
  EXPECT_EQ(server.requests().size(), 0u);
  // By ID b would precede c, so c in front shows that b carries a failure mark even though it was
  // never contacted.
  EXPECT_EQ(ClientTestAccess::orderEndpoints(
                client, {endpoint("b", server.url("/2")), endpoint("c", "http://other.example/")})[0]
                .ID,
            "c")
      << "both were marked failed";
}

TEST_F(FetchTest, CancellationInFlightEndsTheTransferWithTheContextError) {
  // The answer never comes: only the cancellation, once the request is at the server, can
  // end the transfer before the 30 s limit.
  ClientTestAccess::options(client).requestTimeout = 30s;
  Reply held = body("late");
  held.hold = true;
  Server server(testserver::always(held));
  auto canceled = base::Context::WithCancel(ctx);
  // Written by the canceller thread and read after join, which orders the two accesses without a
  // lock.
  base::Clock::time_point canceledAt;
  std::thread canceller([&] {
    EXPECT_TRUE(server.awaitRequests(1));
    canceledAt = base::SteadyNow();
    canceled.Cancel();
  });
  auto r = client.FetchSmallWithMessage(canceled, {endpoint("m", server.url("/doc"))}, 0, "");
  // Taken before the join, so the time the other thread needs to finish is not counted.
  const auto ended = base::SteadyNow();
  canceller.join();
  EXPECT_LT(ended - canceledAt, 10s) << "the cancellation ends the transfer, not the time limit";
  // A single line for attempt 1 shows that a cancellation is not retried.
  ASSERT_THAT(r, HasMessage("m: attempt 1/3: Get \"" + server.url("/doc") + "\": context canceled"));
  EXPECT_TRUE(base::IsContextCanceled(r.error()));
  EXPECT_EQ(server.hits("/doc"), 1);
}

TEST_F(FetchTest, TheEndpointTimeoutBoundsTheWholeFetch) {
  // With one attempt the measured time covers a single transfer, without retries on top.
  ClientTestAccess::options(client).maxAttempts = 1;
  Reply trickle = body(std::string(8, 'x'));
  trickle.chunkSize = 1;
  trickle.chunkDelay = 400ms;  // 2.8 s in all, never a long silence
  Server server(testserver::always(trickle));

  auto limited = endpoint("m", server.url("/doc"));
  limited.Settings.TimeoutMillis = 1000;
  auto start = base::SteadyNow();
  auto r = client.FetchSmallWithMessage(ctx, {limited}, 0, "");
  // The lower bound is 50 ms under the 1000 ms limit to leave room for timer rounding.
  EXPECT_GE(base::SteadyNow() - start, 950ms);
  EXPECT_LT(base::SteadyNow() - start, 2s) << "the limit ends the fetch, not the body's end";
  ASSERT_THAT(r, HasMessage(HasSubstr("timed out")));
  EXPECT_TRUE(isRetryable(r.error())) << r.error().Message();

  ClientTestAccess::options(client).requestTimeout =
      5s;  // an endpoint without its own limit gets the client's
  // Zero means no limit of its own, so the 5 s above apply and the 2.8 s body fits. The endpoint
  // failed just before but is still used: a mark moves it back in the order and does not exclude
  // it.
  limited.Settings.TimeoutMillis = 0;
  r = client.FetchSmallWithMessage(ctx, {limited}, 0, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, std::string(8, 'x'));
}

TEST_F(FetchTest, ATruncatedBodyIsRetried) {
  Reply cut = body("half");
  // Announces 100 bytes while the body has 4, so the transfer ends short.
  cut.contentLength = 100;
  Server server(testserver::sequence({cut, body("whole")}));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_THAT(r, IsOk());
  // The four bytes of the first attempt are dropped, not kept in front of the second body.
  EXPECT_EQ(r->body, "whole");
  EXPECT_EQ(server.hits("/doc"), 2);
}

TEST_F(FetchTest, RefusedConnectionsAreRetriedWithTheTransportText) {
  int port;
  {
    // Lives just long enough to yield a port number; once it is destroyed nothing listens there
    // and connections are refused.
    Server gone(testserver::always(body("")));
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/doc";
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", url)}, 0, "");
  ASSERT_FALSE(r);
  auto lines = base::Split(r.error().Message(), '\n');
  // One line for each of the three attempts.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(base::StartsWith(lines[0], "m: attempt 1/3: Get \"" + url + "\": ")) << lines[0];
  // Leaves out the first letter so that both "Connect" and "connect" match; the rest of the
  // wording belongs to the transport.
  EXPECT_TRUE(base::Contains(lines[0], "onnect")) << lines[0];
}

}  // namespace
}  // namespace downloader
