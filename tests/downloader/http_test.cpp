/*
 * Checks the HTTP side of the downloader client against local servers: which headers go out, when
 * connections are reused, how redirects, time limits and cancellation end a transfer, and which
 * certificates are accepted. The plain fixture supplies a client without a reporter and a
 * temporary directory; the HTTPS fixture adds two certificate authorities and a bundle that holds
 * one of them. Retry waits take real time unless a test swaps the clock, so tests that expect
 * failures often cut the attempts to one or the delays to 1 ms. Trust is chosen through
 * environment variables, which have to be set before the transfer that should use them.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "base/strings.h"
#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/event.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/test_server.h"
#include "test_tls.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using ::testing::HasSubstr;
using testserver::body;
using testserver::Reply;
using testserver::Server;
using testsupport::FakeClock;
using testsupport::HasMessage;
using testsupport::IsOk;

// The default User-Agent is set first, and an endpoint header of the same canonical name replaces
// its value in place, so it keeps the front position. The two spellings of X-Mirror-Token collapse
// into one entry, and the value that survives is t, from the lower-case spelling.
TEST(ApplyHeadersTest, DefaultUserAgentThenCanonicalEndpointHeaders) {
  auto e = endpoint("m", "https://m/");
  e.Settings.Headers["user-agent"] = "Custom/1";
  e.Settings.Headers["x-mirror-token"] = "t";
  e.Settings.Headers["X-Mirror-Token"] = "u";
  e.Settings.Headers["HOST"] = "cdn.example";
  auto request = newRequest(e.URL);
  ASSERT_THAT(request, IsOk());
  ASSERT_THAT(applyHeaders(*request, e), IsOk());
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // One entry per canonical name, in first-set order; a Host entry is never sent.
  EXPECT_EQ(request->headers, (Headers{{"User-Agent", "Custom/1"}, {"X-Mirror-Token", "t"}}));
}

TEST(ApplyHeadersTest, RefusesHeadersThatCannotBeSent) {
  struct Case {
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"X-A", "a\r\nInjected: 1", "invalid header field value for \"X-A\""},
      {"bad name", "v", "invalid header field name \"bad name\""},
      {"", "v", "invalid header field name \"\""},
  };
  for (const auto& c : cases) {
    // Traces the expected message and not the name, which would not tell every row apart clearly.
    SCOPED_TRACE(c.want);
    auto e = endpoint("m", "https://m/");
    e.Settings.Headers[c.name] = c.value;
    auto request = newRequest(e.URL);
    ASSERT_THAT(request, IsOk());
    EXPECT_THAT(applyHeaders(*request, e), HasMessage(c.want));
  }
}

// The first letter and each letter after a hyphen become upper case and the others lower case, so
// MIRROR turns into Mirror. A name with a character that headers do not allow comes back
// unchanged, which is why "bad name" gains no capital.
TEST(CanonicalHeaderKeyTest, Forms) {
  EXPECT_EQ(canonicalHeaderKey("user-agent"), "User-Agent");
  EXPECT_EQ(canonicalHeaderKey("X-MIRROR-token"), "X-Mirror-Token");
  EXPECT_EQ(canonicalHeaderKey("www-authenticate"), "Www-Authenticate");
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

class HTTPTest : public ::testing::Test {
 protected:
  // The null reporter means these tests run with no one listening to progress. Unlike in the fetch
  // tests no fake clock is installed, so a test that goes through retries really waits.
  Client client = NewWithTimeouts(2s, 10s, nullptr);
  base::Context ctx = base::Context::Background();
  testsupport::TempDir dir;
};

TEST_F(HTTPTest, EndpointHeadersAreSentAndReplaceTheUserAgent) {
  Server server(testserver::always(body("doc")));
  auto e = endpoint("m", server.url("/doc"));
  e.Settings.Headers["user-agent"] = "Custom/1";
  e.Settings.Headers["x-mirror-token"] = "secret";
  e.Settings.Headers["Host"] = "cdn.example";
  ASSERT_THAT(client.FetchSmallWithMessage(ctx, {e}, 0, ""), IsOk());
  // at(0) throws when no request arrived, which fails the test instead of reading past the end.
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.values("User-Agent"), std::vector<std::string>{"Custom/1"});
  EXPECT_EQ(seen.values("X-Mirror-Token"), std::vector<std::string>{"secret"});
  // The endpoint's own Host entry is dropped, so the server sees the address that was connected
  // to.
  EXPECT_EQ(seen.values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  EXPECT_TRUE(seen.values("Accept-Encoding").empty()) << "bodies are never asked for compressed";
}

TEST_F(HTTPTest, TheDocumentFetchAndTheDownloadsShareOneConnection) {
  const std::string payload(200000, 'p');
  // The handler refers to payload, which is declared earlier and therefore outlives the server.
  Server server([&](const testserver::Request& r) { return body(r.target == "/doc" ? "doc" : payload); });
  auto e = endpoint("m", server.url("/doc"));
  ASSERT_THAT(client.FetchSmallWithMessage(ctx, {e}, 0, ""), IsOk());

  models::FileSpec file;
  file.Name = "x.jar";
  file.Size = static_cast<int64_t>(payload.size());
  // The digest must match the payload, or the downloads below would fail on content and say
  // nothing about connections.
  file.SHA256 = testsupport::sha256Hex(payload);
  Client copy = client;  // copies share the pool
  for (int i = 0; i < 2; ++i)
    ASSERT_THAT(
        copy.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dir.path(), file, {}),
        IsOk());
  // One fetch and two downloads. The second download asks the server again although a file of that
  // name is already in the directory.
  EXPECT_EQ(server.requests().size(), 3u);
  // The transfers run one after another, so a single kept connection can carry all three.
  EXPECT_EQ(server.connections(), 1);
}

// Both ways a transfer runs: on its caller's thread, and on the transfer loop, where an
// origin that speaks HTTP/2 is served (over HTTP/1.1 here, so one connection per transfer
// at a time).
class HTTPThreadsTest : public HTTPTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(OwnThreadAndLoop, HTTPThreadsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnTheLoop" : "OnTheCallersThread"; });

// Four threads each run three rounds of a download followed by a fetch, 24 transfers in all,
// through one client object without any locking by the test.
TEST_P(HTTPThreadsTest, OneClientServesSeveralThreadsAtOnce) {
  const std::string payload(300000, 'q');
  Reply paced = body(payload);
  // Six chunks with pauses between them stretch each transfer, so that those of different threads
  // overlap.
  paced.chunkSize = 50000;
  paced.chunkDelay = 5ms;
  Server server(testserver::always(paced));
  // Has to happen before the threads start, so that every transfer to this origin takes the same
  // route.
  if (GetParam()) ClientTestAccess::pool(client).serveOnLoop(server.origin());
  models::FileSpec file;
  file.Size = static_cast<int64_t>(payload.size());
  file.SHA256 = testsupport::sha256Hex(payload);
  auto tracker = NewTransferTracker();
  // One slot for each thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        // Each round gets its own copy, because the name differs and the threads must not write to
        // the shared file spec.
        models::FileSpec mine = file;
        mine.Name = fmt::format("f{}-{}", t, i);
        DownloadProgress p;
        p.Tracker = tracker;
        auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/f"))}, dir.path(), mine, p);
        if (!r) failures[t] += r.error().Message() + "\n";
        auto doc = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/f"))}, 0, "");
        if (!doc || doc->body != payload) failures[t] += "fetch failed\n";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // The tracker is shared by all twelve downloads, 12 * 300000 = 3600000 bytes. The fetches move
  // the same payload but are given no tracker, so they must not show up here.
  EXPECT_EQ(tracker->totalBytes(), 12 * file.Size);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(testsupport::read_file(dir.join(fmt::format("f{}-{}", t, i))), payload);
  // A thread has one transfer running at a time, so four connections are enough for all 24.
  if (GetParam()) {
    EXPECT_LE(server.connections(), 4) << "connections are kept for the next transfer";
  }
}

// A transfer whose context ends, or whose answer is late, ends promptly, also once nothing
// else is moving, while the others go on.
TEST_P(HTTPThreadsTest, ATransferEndsPromptlyWithoutHoldingUpTheOthers) {
  // The answers to /silent never come: the late transfer can only end by its own limit and
  // the canceled one only by its cancellation. Both wait while the paced transfers run; the
  // cancellation comes once the paced ones are done and the late one has ended, when nothing
  // else is left.
  Reply silent = body("late");
  silent.hold = true;
  Reply paced = body(std::string(40000, 'p'));
  paced.chunkSize = 10000;
  paced.chunkDelay = 20ms;
  Server server([&](const testserver::Request& r) { return r.target == "/paced" ? paced : silent; });
  if (GetParam()) ClientTestAccess::pool(client).serveOnLoop(server.origin());
  // Set before the threads copy the client, so both copies inherit the single attempt and only
  // change their own time limit.
  ClientTestAccess::options(client).maxAttempts = 1;

  testsupport::Event pacedDone, lateDone;
  // Filled by the threads and read after both are joined. The optionals stay empty if a thread
  // never got a result, which the ASSERT further down catches.
  std::optional<base::Result<FetchResult>> canceled;
  std::optional<base::Result<std::string>> late;
  base::Clock::duration canceledAfter{}, lateAfter{};
  std::thread cancelThread([&] {
    Client patient = client;
    ClientTestAccess::options(patient).requestTimeout = 30s;
    auto mine = base::Context::WithCancel(ctx);
    base::Clock::time_point canceledAt;
    std::thread canceler([&] {
      // EXPECT and not ASSERT: a failed ASSERT would leave the lambda before Cancel, and the held
      // transfer would then run until its 30 s limit.
      EXPECT_TRUE(pacedDone.wait());
      EXPECT_TRUE(lateDone.wait(10s)) << "the late transfer ends by its limit while nothing else moves";
      canceledAt = base::SteadyNow();
      mine.Cancel();
    });
    canceled = patient.FetchSmallWithMessage(mine, {endpoint("m", server.url("/silent"))}, 0, "");
    // Measured before the join, while canceledAt is read after it: the join makes the other
    // thread's write visible.
    const auto ended = base::SteadyNow();
    canceler.join();
    canceledAfter = ended - canceledAt;
  });
  std::thread lateThread([&] {
    Client quick = client;
    // Much shorter than the 30 s of the other copy, so this transfer ends by its limit while the
    // canceled one is still waiting.
    ClientTestAccess::options(quick).requestTimeout = 1s;
    models::FileSpec file;
    file.Name = "late";
    file.SHA256 = testsupport::sha256Hex("late");
    const auto start = base::SteadyNow();
    late = quick.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/silent"))}, dir.path(), file, {});
    lateAfter = base::SteadyNow() - start;
    // Releases the canceler, so the cancellation arrives when this transfer is already over.
    lateDone.set();
  });
  // Waits until both held requests are at the server, so the paced fetches really run beside them.
  // Until the joins below nothing may leave the function early, since destroying a std::thread
  // that is still joinable terminates the program; hence EXPECT and a counter here.
  EXPECT_TRUE(server.awaitRequests(2)) << "both silent transfers are waiting";
  int served = 0;
  for (int i = 0; i < 3; ++i) {
    auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/paced"))}, 0, "");
    if (r && r->body == paced.body) ++served;
  }
  pacedDone.set();
  lateThread.join();
  cancelThread.join();
  EXPECT_EQ(served, 3);
  ASSERT_TRUE(canceled && late);
  EXPECT_THAT(*canceled, HasMessage(HasSubstr("context canceled")));
  // A download is limited in how long it waits for the headers, and the text names that wait. The
  // held reply sends none.
  EXPECT_THAT(*late, HasMessage(HasSubstr("timeout awaiting response headers")));
  // The lower bound shows that the limit was waited out; the upper one leaves slack for a busy
  // machine but stays far from 30 s.
  EXPECT_GE(lateAfter, 1s);
  EXPECT_LT(lateAfter, 5s);
  EXPECT_LT(canceledAfter, 10s) << "the cancellation ends the transfer, not its 30 s limit";
}

TEST_F(HTTPTest, ErrorResponsesLeaveTheConnectionReusable) {
  // Two real retry waits follow, so they are cut to 1 ms.
  ClientTestAccess::options(client).retryBaseDelay = ClientTestAccess::options(client).retryMaxDelay = 1ms;
  Reply unavailable;
  unavailable.status = 503;
  unavailable.body = std::string(1000, 'e');
  Server server(testserver::sequence({unavailable, unavailable, body("doc")}));
  EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, ""), IsOk());
  // Three requests over one connection: the two 503 replies with their 1000-byte bodies did not
  // cost the connection.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HTTPTest, ClientsWithPoolsOfTheirOwnShareNoConnection) {
  Server server(testserver::always(body("doc")));
  for (int i = 0; i < 2; ++i) {
    // Replaced in each round, so the second fetch cannot find the connection the first one left
    // behind.
    ClientTestAccess::ownPool(client);  // every request on a pool of its own
    ASSERT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/d"))}, 0, ""), IsOk());
  }
  EXPECT_EQ(server.connections(), 2);
}

// Answers /hop/N with a redirect to /hop/N-1 and /hop/0 with the document.
testserver::Handler redirectChain() {
  // For example, /hop/2 leads to /hop/1, then to /hop/0, which answers "arrived". The target has
  // to start with /hop/, because substr throws on a shorter one. Text that is not a number leaves
  // n at 0 and so gets the document.
  return [](const testserver::Request& r) {
    std::string_view hops = std::string_view(r.target).substr(std::string_view("/hop/").size());
    int n = 0;
    std::from_chars(hops.data(), hops.data() + hops.size(), n);
    if (n == 0) return body("arrived");
    Reply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/hop/" + std::to_string(n - 1)}};
    return redirect;
  };
}

TEST_F(HTTPTest, FourRedirectsAreFollowedAndAFifthIsRefused) {
  ClientTestAccess::options(client).retryBaseDelay = ClientTestAccess::options(client).retryMaxDelay = 1ms;
  Server server(redirectChain());
  // The requests are /hop/4, 3, 2, 1 and 0, which makes four redirects, the most that are
  // followed.
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/hop/4"))}, 0, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, "arrived");

  r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/hop/5"))}, 0, "");
  ASSERT_FALSE(r);
  auto lines = base::Split(r.error().Message(), '\n');
  ASSERT_EQ(lines.size(), 3u) << "a refused redirect is retried";
  // The message names the URL first asked for, not the hop at which the chain was cut.
  EXPECT_EQ(lines[0], "m: attempt 1/3: Get \"" + server.url("/hop/5") + "\": too many redirects");
  // This one hit is from the successful fetch above. Each of the three refused attempts stops at
  // the redirect that /hop/1 returns.
  EXPECT_EQ(server.hits("/hop/0"), 1) << "the fifth redirect was never followed";
}

TEST_F(HTTPTest, AnOversizedHeaderLineIsNamedForWhatItIs) {
  ClientTestAccess::options(client).maxAttempts = 1;
  Reply huge = body("doc");
  // A single header line of about 200000 bytes, far longer than the client accepts, while the
  // document itself is tiny.
  huge.headers = {{"X-Padding", std::string(200000, 'a')}};
  Server server(testserver::always(huge));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  EXPECT_THAT(r, HasMessage("m: attempt 1/1: Get \"" + server.url("/doc") + "\": response header too large"));
}

TEST_F(HTTPTest, RedirectsToOtherSchemesAreRefused) {
  ClientTestAccess::options(client).maxAttempts = 1;
  Reply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "file:///etc/passwd"}};
  Server server(testserver::always(redirect));
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_FALSE(r);
  // The refusal is reported as a failed transfer. If the 302 were handed on as the final answer,
  // an HttpStatusError would be found here.
  EXPECT_EQ(base::Find<HttpStatusError>(r.error()), nullptr) << r.error().Message();
}

TEST_F(HTTPTest, DownloadHeadersMustArriveWithinTheEndpointTimeoutButTheBodyMayTakeLonger) {
  ClientTestAccess::options(client).maxAttempts = 1;
  models::FileSpec file;
  file.Name = "f.bin";
  file.SHA256 = testsupport::sha256Hex("0123456789");

  // Every look at this clock passes a second. The endpoint's 300 ms are over at the second
  // look after the request went out, long before the server answers; the client-wide limit
  // (an hour here) would take thousands of looks, so the failure shows which limit applies.
  ClientTestAccess::setClock(client, std::make_shared<FakeClock>(base::Clock::time_point(1000h), 1s));
  // An hour is 3600 looks at a clock that moves one second per look, while the 300 ms of the
  // endpoint are used up by the first step.
  ClientTestAccess::options(client).requestTimeout = 1h;
  Reply silent = body("0123456789");
  // This delay passes in real time and keeps the headers back long enough for the client to look
  // at its clock repeatedly.
  silent.headerDelay = 3s;
  Server stalled(testserver::always(silent));
  auto e = endpoint("m", stalled.url("/f.bin"));
  e.Settings.TimeoutMillis = 300;
  auto r = client.DownloadFileWithProgress(ctx, {e}, dir.path(), file, {});
  EXPECT_THAT(r, HasMessage("m: attempt 1/1: Get \"" + e.URL + "\": timeout awaiting response headers"));

  // On the steady clock, a body that takes twice the endpoint's limit still arrives.
  ClientTestAccess::setClock(client, base::SharedSteadyClock());
  Reply trickle = body("0123456789");
  trickle.chunkSize = 2;
  trickle.chunkDelay = 150ms;  // 600 ms of body, twice the endpoint's limit
  Server slow(testserver::always(trickle));
  // Only the URL changes: the endpoint keeps its 300 ms, which is what the second half is about.
  e.URL = slow.url("/f.bin");
  r = client.DownloadFileWithProgress(ctx, {e}, dir.path(), file, {});
  ASSERT_THAT(r, IsOk());
}

// Unlike the endpoint's limit, which ends with the arrival of the headers, this one also covers
// the body. Ten bytes with 100 ms between them take about 900 ms, three times what is allowed.
TEST_F(HTTPTest, TheDownloadTimeoutBoundsAWholeAttempt) {
  ClientTestAccess::options(client).maxAttempts = 1;
  ClientTestAccess::options(client).downloadTimeout = 300ms;
  Reply trickle = body("0123456789");
  trickle.chunkSize = 1;
  trickle.chunkDelay = 100ms;
  Server server(testserver::always(trickle));
  models::FileSpec file;
  file.SHA256 = testsupport::sha256Hex("0123456789");
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/f"))}, dir.path(), file, {});
  ASSERT_THAT(r, HasMessage("m: attempt 1/1: context deadline exceeded"));
  // Running out of time counts as temporary, so with more attempts allowed the download would be
  // tried again.
  EXPECT_TRUE(isRetryable(r.error()));
}

class HTTPSTest : public HTTPTest {
 protected:
  testtls::Authority trusted{"Quellmarch Test CA"};
  testtls::Authority untrusted{"Stranger CA"};
  // Built from dir, a member of the base fixture, which is complete before the members of this
  // class are initialised.
  std::string bundle = dir.join("ca.pem");
  // Writes the bundle but does not activate it: each test points SSL_CERT_FILE or SSL_CERT_DIR at
  // what it wants trusted. The second authority stays out of the bundle.
  void SetUp() override { testsupport::write_file(bundle, trusted.pem()); }
};

TEST_F(HTTPSTest, AServerSignedByTheTrustedAuthorityIsAccepted) {
  testsupport::ScopedEnv trust("SSL_CERT_FILE", bundle);
  auto tls = trusted.serverContext();
  Server server(testserver::always(body("secure doc")), tls.get());
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->body, "secure doc");

  // The same server under its name instead of its address, so the certificate has to be valid for
  // both.
  auto local = endpoint("m", "https://localhost:" + std::to_string(server.port()) + "/doc");
  EXPECT_THAT(client.FetchSmallWithMessage(ctx, {local}, 0, ""), IsOk());
}

TEST_F(HTTPSTest, AnUntrustedCertificateFailsAtOnceWithoutRetries) {
  testsupport::ScopedEnv trust("SSL_CERT_FILE", bundle);
  auto tls = untrusted.serverContext();
  Server server(testserver::always(body("doc")), tls.get());
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(isRetryable(r.error()));
  // The client connected once and gave up during the handshake, so no request was sent. A
  // certificate does not improve by asking again, hence no further attempts.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests().size(), 0u);
  auto lines = base::Split(r.error().Message(), '\n');
  ASSERT_EQ(lines.size(), 1u) << r.error().Message();
  EXPECT_THAT(lines[0], HasSubstr("certificate"));
}

TEST_F(HTTPSTest, TrustComesFromACertificateDirectoryToo) {
  std::string certs = dir.join("certs");
  // OpenSSL looks up an authority in a directory by a file name derived from its subject, so the
  // file must carry the hashed name to be found.
  testsupport::write_file(certs + "/" + trusted.hashedName(), trusted.pem());
  // Keeps a bundle named in the surrounding environment out of the test, so that the directory has
  // to supply the trust.
  testsupport::ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  testsupport::ScopedEnv trustDir("SSL_CERT_DIR", certs);
  auto tls = trusted.serverContext();
  Server server(testserver::always(body("doc")), tls.get());
  EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, ""), IsOk());
}

// A full system bundle takes tens of milliseconds to load: it is read once, not once for every
// connection, and a bundle named later is read in its turn.
TEST_F(HTTPSTest, TheTrustBundleIsReadOnceForAllConnections) {
  const std::string other = dir.join("other.pem");
  // Same certificate under a second path, so the servers are trusted either way and only the path
  // tells the two bundles apart. It is written before the watches are added, so this opening is
  // not counted.
  testsupport::write_file(other, trusted.pem());
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // another event.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, bundle.c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(watch, other.c_str(), IN_OPEN), 0);
  // Read after each transfer: the kernel folds an event into the same one unread before it.
  auto opens = [&] {
    // The buffer is read as inotify_event records and needs their alignment. Records vary in
    // length, so the loop steps by the header plus the len of each.
    alignas(inotify_event) char events[4096];
    int count = 0;
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
      for (char* at = events; at < events + n;
           at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    return count;
  };

  auto tls = trusted.serverContext();
  // Three servers are three origins, so no connection can be reused and each fetch needs a TLS
  // handshake of its own.
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < 3; ++i)
    servers.push_back(std::make_unique<Server>(testserver::always(body("doc")), tls.get()));
  int bundleOpens = 0;
  {
    testsupport::ScopedEnv trust("SSL_CERT_FILE", bundle);
    for (const auto& server : servers) {
      EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", server->url("/doc"))}, 0, ""), IsOk());
      bundleOpens += opens();
    }
  }
  EXPECT_EQ(bundleOpens, 1);
  {
    testsupport::ScopedEnv trust("SSL_CERT_FILE", other);
    // A new server forces a new connection, and with it a new look at which bundle is named.
    Server fresh(testserver::always(body("doc")), tls.get());
    EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", fresh.url("/doc"))}, 0, ""), IsOk());
  }
  // Both files are watched, so a count of one leaves no room for the first bundle being read again
  // beside the new one.
  EXPECT_EQ(opens(), 1);
  ::close(watch);
}

TEST_F(HTTPSTest, ARedirectThatLeavesHttpsIsRefusedWithoutRetries) {
  testsupport::ScopedEnv trust("SSL_CERT_FILE", bundle);
  Server plain(testserver::always(body("doc in clear text")));
  Reply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", plain.url("/doc")}};
  auto tls = trusted.serverContext();
  Server secure(testserver::always(redirect), tls.get());

  // Asks the HTTPS server, whose answer points to a plain HTTP address on the other one.
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", secure.url("/doc"))}, 0, "");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("redirect from https to http refused")) << r.error().Message();
  EXPECT_FALSE(isRetryable(r.error()));
  EXPECT_EQ(secure.requests().size(), 1u);
  // The refusal comes before the next hop is contacted, so nothing is sent in clear text.
  EXPECT_EQ(plain.requests().size(), 0u);

  // Within https, and from http to https, redirects are still followed.
  Server final(testserver::always(body("doc")), tls.get());
  redirect.headers = {{"Location", final.url("/doc")}};
  Server secureHop(testserver::always(redirect), tls.get());
  EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", secureHop.url("/doc"))}, 0, ""), IsOk());
  // The step from http to https is a gain in protection and stays allowed; only the opposite
  // direction is refused.
  Server plainHop(testserver::always(redirect));
  EXPECT_THAT(client.FetchSmallWithMessage(ctx, {endpoint("m", plainHop.url("/doc"))}, 0, ""), IsOk());
}

TEST_F(HTTPSTest, AnUnreadableTrustBundleIsNotRetried) {
  // Names a file that was not created, so the trust settings cannot be loaded and no handshake can
  // succeed.
  testsupport::ScopedEnv missing("SSL_CERT_FILE", dir.join("missing.pem"));
  auto tls = trusted.serverContext();
  Server server(testserver::always(body("doc")), tls.get());
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(isRetryable(r.error())) << r.error().Message();
  // One line means one attempt: a missing bundle would be just as missing on the next try.
  EXPECT_EQ(base::Split(r.error().Message(), '\n').size(), 1u) << r.error().Message();
}

}  // namespace
}  // namespace downloader
