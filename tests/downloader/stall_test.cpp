/*
 * Tests the detection of transfers that deliver too few bytes, first on the watch alone and then
 * through real requests to a test server. The watch is handed its moments, so hours can pass in a
 * test without any waiting: start opens the window, received adds bytes, and stalled gives the
 * verdict for a moment. The server tests use real time, with a window of one second and almost no
 * delay between retries. There the length of the server's silence decides whether an attempt is
 * given up, retried or completed.
 */
#include "downloader/stall.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/test_server.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using testserver::Reply;
using testserver::Server;
using testsupport::HasMessage;
using testsupport::IsOk;

// Moments passed to the watches are offsets from this one, which keeps these tests independent of
// the real clock.
const base::Clock::time_point t0 = base::Clock::time_point(1000h);

// Bytes that arrive at a moment after t0.
struct Arrival {
  // Arrivals have to be listed in ascending order, because the loop that feeds them moves forward
  // through the list once.
  base::Duration at;
  int64_t bytes;
};

// The limit is 1024 bytes in 1 s. Two arrivals of 500 make 1000 bytes, which is too few, so the
// stall shows at 1 s. In the trickle case the window ending at 2 s has lost the 2000 bytes from
// its start and holds only 100.
TEST(StallWatchTest, StallsOnlyAfterAWholeWindowWithTooFewBytes) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    base::Duration lookUntil;          // looked at every 50 ms from t0 to here
    std::optional<base::Duration> at;  // the first look that tells the stall, if any
  } cases[] = {
      {"silence from the start stalls after exactly one window", {}, 3s, 1s},
      {"too few bytes over the window", {{200ms, 500}, {600ms, 500}}, 3s, 1s},
      {"enough bytes in every window never stall",
       {{0ms, 1024}, {900ms, 1024}, {1800ms, 1024}, {2700ms, 1024}},
       3s,
       std::nullopt},
      // The window slides: a burst keeps it alive for one window, then the silence shows
      // within an eighth of a window.
      {"a burst then silence", {{300ms, 100000}}, 3s, 1300ms},
      {"a late trickle that drops below the limit", {{0ms, 2000}, {1000ms, 2000}, {1500ms, 100}}, 4s, 2000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch watch(StallLimit{1024, 1s});
    watch.start(t0);
    size_t next = 0;
    std::optional<base::Duration> stalledAt;
    // Bytes due at a moment are delivered before the watch is asked about it, so they count for
    // that look. The loop ends at the first stall.
    for (base::Duration now = 0ms; now <= c.lookUntil && !stalledAt; now += 50ms) {
      while (next < c.arrivals.size() && c.arrivals[next].at <= now) watch.received(c.arrivals[next++].bytes);
      if (watch.stalled(t0 + now)) stalledAt = now;
    }
    if (!c.at) {
      // The streamed text is evaluated only when the check fails, and then stalledAt holds a
      // value, so reading it is valid.
      EXPECT_FALSE(stalledAt) << "stalled at "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(*stalledAt).count()
                              << " ms";
      continue;
    }
    ASSERT_TRUE(stalledAt);
    // Telling a stall early would be an error too: the watch owes the transfer its whole window.
    EXPECT_GE(*stalledAt, *c.at);
    EXPECT_LE(*stalledAt, *c.at + 1s / 8 + 50ms);
  }
}

TEST(StallWatchTest, NothingBeforeStartAndNothingWithoutAWindow) {
  StallWatch unstarted(StallLimit{1024, 1s});
  EXPECT_FALSE(unstarted.stalled(t0 + 1h));

  // A window of zero seconds switches detection off, even after start and an hour of silence.
  StallWatch off(StallLimit{1024, 0s});
  off.start(t0);
  EXPECT_FALSE(off.stalled(t0 + 1h));

  // A restart (a redirect) gives the new answer a whole window.
  StallWatch restarted(StallLimit{1024, 1s});
  restarted.start(t0);
  // The window now runs from 900 ms to 1900 ms. Counted from the first start, the look at 1500 ms
  // would already have been a stall.
  restarted.start(t0 + 900ms);
  EXPECT_FALSE(restarted.stalled(t0 + 1500ms));
  EXPECT_TRUE(restarted.stalled(t0 + 1900ms));
}

TEST(StallErrorTest, NamesTheLimitAndIsRetried) {
  base::Error err = stalledError(StallLimit{1024, 20s});
  EXPECT_EQ(err.Message(), "transfer stalled: less than 1024 bytes in 20 seconds");
  EXPECT_TRUE(isRetryable(err));
  EXPECT_NE(base::Find<StalledError>(err), nullptr);
}

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 1 ms between attempts, the gaps seen by the server measure how long an attempt lasted,
    // not the backoff.
    ClientTestAccess::options(client).retryBaseDelay = 1ms;
    ClientTestAccess::options(client).retryMaxDelay = 1ms;
    ClientTestAccess::options(client).stallSeconds = 1;
  }

  // These time limits lie far above the one-second window, so a silent attempt that ends early was
  // ended by the stall check.
  Client client = NewWithTimeouts(30s, 60s, nullptr);
  base::Context ctx = base::Context::Background();
  testsupport::TempDir tmp;
};

// Gaps between the requests a server saw.
std::vector<base::Duration> gaps(const Server& server) {
  std::vector<base::Duration> out;
  auto requests = server.requests();
  // Starts at the second request, so a server with none or one yields no gaps.
  for (size_t i = 1; i < requests.size(); ++i) out.push_back(requests[i].at - requests[i - 1].at);
  return out;
}

TEST_F(StallTest, AStalledDocumentMovesToTheNextMirrorWithinTheStallWindows) {
  Reply stalls;
  stalls.body = std::string(10000, 'd');
  // The server sends 4000 of the 10000 bytes and then goes quiet for far longer than the window.
  stalls.silentAfter = 4000;
  stalls.silence = 20s;
  Server stalled(testserver::always(stalls));
  Reply doc;
  doc.body = "{}";
  Server good(testserver::always(doc));

  auto start = base::SteadyNow();
  auto r = client.FetchSmallWithMessage(
      ctx, {endpoint("a", stalled.url("/doc")), endpoint("b", good.url("/doc"), 1)}, 0, "");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->endpoint.ID, "b");
  // The first mirror uses up its three attempts before the second is asked, which gives two gaps
  // to check below.
  EXPECT_EQ(stalled.hits("/doc"), 3);
  for (base::Duration gap : gaps(stalled)) {
    EXPECT_GE(gap, 1s);
    EXPECT_LT(gap, 2500ms) << "each attempt ends within its stall window, not the 30 s request limit";
  }
  EXPECT_LT(base::SteadyNow() - start, 10s);
}

TEST_F(StallTest, WaitingForHeadersCountsAndTheMessageNamesTheLimit) {
  ClientTestAccess::options(client).maxAttempts = 1;
  ClientTestAccess::options(client).stallBytes = 4096;
  Reply late;
  late.body = "{}";
  // No byte of the answer arrives for 5 s, so the attempt can fail after about 1 s only if the
  // window already runs while headers are awaited.
  late.headerDelay = 5s;
  Server server(testserver::always(late));
  auto start = base::SteadyNow();
  auto r = client.FetchSmallWithMessage(ctx, {endpoint("m", server.url("/doc"))}, 0, "");
  EXPECT_THAT(r, HasMessage("m: attempt 1/1: transfer stalled: less than 4096 bytes in 1 seconds"));
  EXPECT_LT(base::SteadyNow() - start, 2500ms);
}

TEST_F(StallTest, TheEndpointsOwnValuesWin) {
  ClientTestAccess::options(client).maxAttempts = 1;
  Reply pauses;
  pauses.body = std::string(5000, 'd');
  pauses.silentAfter = 2000;
  // The pause lies between the windows under test: longer than the client's 1 s, shorter than the
  // endpoint's 3 s.
  pauses.silence = 1500ms;
  Server server(testserver::always(pauses));
  models::FileSpec file;
  file.Name = "f.bin";
  file.Size = 5000;
  file.SHA256 = testsupport::sha256Hex(pauses.body);

  struct Case {
    const char* name;
    // An absent value leaves the client's setting in force, while a present zero is a setting of
    // its own and turns detection off. Even a limit of 1 byte stalls here, since nothing at all
    // arrives during the pause.
    std::optional<int32_t> bytes, seconds;
    bool stalls;
  } cases[] = {
      {"the client's window of 1 s", std::nullopt, std::nullopt, true},
      {"the endpoint turns detection off", std::nullopt, 0, false},
      {"the endpoint's longer window", std::nullopt, 3, false},
      {"the endpoint's window with a tiny limit", 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = endpoint("m", server.url("/f.bin"));
    e.Settings.StallBytes = c.bytes;
    e.Settings.StallSeconds = c.seconds;
    auto r = client.DownloadFileWithProgress(ctx, {e}, tmp.path(), file, {});
    if (c.stalls)
      EXPECT_THAT(r, HasMessage(::testing::HasSubstr("transfer stalled: less than")));
    else
      EXPECT_THAT(r, IsOk());
  }
}

}  // namespace
}  // namespace downloader
