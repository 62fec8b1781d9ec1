/*
 * Tests the downloader's retry policy from its parts up to the loop that joins them. Reading a
 * Retry-After value, sorting errors into retryable and final, and computing a delay are tested as
 * plain calls with fixed input. The fixture then runs the whole loop on a fake clock that records
 * the waits, so the delays can be compared exactly without sleeping. Where a wait has to end with
 * its context or last its full time, the steady clock and real time are used instead. The last
 * test pins the message texts and the search for an error kind inside a joined error.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeClock;
using testsupport::HasMessage;
using testsupport::IsOk;
using Waits = std::vector<base::Duration>;

// 2024-05-01T12:00:00Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1714564800));

// Dates are measured from kNow, which is noon on 1 May 2024: 12:00:30 that day gives 30 s, and the
// same time on 11 May gives ten days more. Zero is the one answer for text that can't be read,
// negative numbers and moments already past.
TEST(ParseRetryAfterTest, SecondsAndTheThreeDateForms) {
  struct Case {
    // A view with its own length lets the last case carry an embedded NUL: 24 characters of date,
    // the NUL and four more make 29. A parser that stopped at the NUL would see a valid date and
    // answer 30 s.
    std::string_view value;
    base::Duration want;
  } cases[] = {
      {"1", 1s},
      {" 120 ", 120s},
      {"0", 0s},
      {"-5", 0s},
      {"", 0s},
      {"soon", 0s},
      {"1.5", 0s},
      {"Wed, 01 May 2024 12:00:30 GMT", 30s},
      {"wed, 01 may 2024 12:00:30 GMT", 30s},  // names match without case
      {"Wednesday, 01-May-24 12:00:30 GMT", 30s},
      {"Wed May  1 12:00:30 2024", 30s},
      {"Wed May 11 12:00:30 2024", 10 * 24h + 30s},
      {"Wed, 01 May 2024 11:59:00 GMT", 0s},  // in the past
      {"Wed, 01 May 2024 12:00:30 UTC", 0s},  // the fixed form ends in GMT
      {"Wed, 1 May 2024 12:00:30 GMT", 0s},   // its day has two digits
      {"Wed, 31 Feb 2024 12:00:30 GMT", 0s},  // no such day
      {"Fri, 31 Dec 0038 23:59:59 GMT", 0s},  // the year 38, long past, not 2038
      {"Wed, 01 May 2024 12:00:30 GMT trailing", 0s},
      {"2024-05-01T12:00:30Z", 0s},
      {"+120", 120s},
      {"+-5", 0s},
      {"99999999999999999999", 0s},  // beyond the range: neither seconds nor a date
      {"Wed, 01 May 2024 12:00:30 gmt", 0s},
      {"Thursday, 31-Apr-24 12:00:30 GMT", 0s},  // no such day in the other forms either
      {"Thu Apr 31 12:00:30 2024", 0s},
      {"Fri, 31 May 2024 12:00:30 GMT", 30 * 24h + 30s},
      {std::string_view("Wed May  1 12:00:30 2024\0junk", 29), 0s},  // read whole, NUL included
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Quote(c.value));
    EXPECT_EQ(parseRetryAfter(c.value, kNow), c.want);
  }
}

// A permanent mark outweighs the 503 inside it, which would be retryable by itself. Among the
// statuses both ends of 500 to 599 are retried and 600 is not, while a few 4xx codes are retried
// as exceptions. A canceled context is final, but an expired deadline is not.
TEST(IsRetryableTest, Classification) {
  auto status = [](int code) { return newHTTPStatusError(code, {}); };
  // Puts the curl code beneath a message, so these cases also need the classification to look
  // below the outermost error.
  auto curl = [](int code) { return base::WithDetail("Get \"u\": x", TransportError(code)); };
  struct Case {
    const char* name;
    base::Error err;
    bool want;
  } cases[] = {
      {"plain failure", base::NewError("unexpected EOF"), true},
      {"permanent deep in a chain",
       base::Wrap("a", base::Join({base::NewError("x"), base::AsPermanent(status(503))})), false},
      {"403", status(403), true},
      {"408", status(408), true},
      {"409", status(409), true},
      {"423", status(423), true},
      {"425", status(425), true},
      {"429", status(429), true},
      {"500", status(500), true},
      {"599", status(599), true},
      {"401", status(401), false},
      {"404", status(404), false},
      {"410", status(410), false},
      {"600", status(600), false},
      {"wrapped status", base::Wrap("attempt 1/3", status(404)), false},
      {"untrusted certificate", curl(CURLE_PEER_FAILED_VERIFICATION), false},
      {"unreadable trust store", curl(CURLE_SSL_CACERT_BADFILE), false},
      {"connection refused", curl(CURLE_COULDNT_CONNECT), true},
      {"timed out", curl(CURLE_OPERATION_TIMEDOUT), true},
      {"context canceled", base::WithDetail("context canceled", base::ContextEnded(false)), false},
      {"context deadline", base::WithDetail("context deadline exceeded", base::ContextEnded(true)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRetryable(c.err), c.want);
  }
}

// The argument is the number of the attempt that failed. The delay starts at 300 ms and doubles,
// so attempt 3 gives 1200 ms; attempt 4 would give 2400 ms and is cut to the 2 s cap.
TEST(RetryDelayTest, DoublesUpToTheCapAndHonoursRetryAfterWithinIt) {
  Client client = NewWithTimeouts({}, {}, nullptr);
  base::Error plain = base::NewError("x");
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 1, plain), 300ms);
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 2, plain), 600ms);
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 3, plain), 1200ms);
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 4, plain), 2s);
  // Uncapped doubling would reach 76.8 s here, 300 ms times 256.
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 9, plain), 2s);

  // The server's 1 s replaces the computed 300 ms because it is longer and still below the cap.
  // The wrapper shows that the value is found deeper in the error.
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 1, base::Wrap("a", newHTTPStatusError(429, 1s))), 1s);
  // A server asking for two minutes gets no more than the cap.
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 1, newHTTPStatusError(429, 120s)), 2s);
  EXPECT_EQ(ClientTestAccess::retryDelay(client, 2, newHTTPStatusError(429, 100ms)), 600ms)
      << "a shorter Retry-After never shortens";

  Client unset;  // zero fields fall back to the same defaults
  EXPECT_EQ(ClientTestAccess::retryDelay(unset, 1, plain), 300ms);
  EXPECT_EQ(ClientTestAccess::retryDelay(unset, 5, newHTTPStatusError(503, 10s)), 2s);
}

// The client and the test share one fake clock, so the waits the loop asks for can be read back
// from it afterwards.
class WithRetriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClientTestAccess::setClock(client, clock); }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Client client = NewWithTimeouts({}, {}, nullptr);
  std::vector<std::pair<int, int>> notices;
  // Stores the number of the attempt about to start and the total, so {2, 3} means that the second
  // of three is next.
  std::function<void(int, int)> notice = [this](int next, int n) { notices.emplace_back(next, n); };
};

// Three attempts have two gaps between them, hence two notices and two waits; nothing is announced
// or waited for after the last failure.
TEST_F(WithRetriesTest, RetryableFailuresUseEveryAttempt) {
  int calls = 0;
  auto r = ClientTestAccess::withRetries(
      client, base::Context::Background(),
      [&]() -> base::Result<void> {
        ++calls;
        return base::Fail(newHTTPStatusError(503, {}));
      },
      notice);
  // Stops the test on a mismatch, because the lines below read r.error(), which needs a failed
  // result.
  ASSERT_THAT(r, HasMessage("attempt 1/3: HTTP 503\nattempt 2/3: HTTP 503\nattempt 3/3: HTTP 503"));
  EXPECT_EQ(calls, 3);
  // The status can still be found by type although the failures were joined and prefixed with
  // their attempt numbers.
  EXPECT_EQ(base::Find<HttpStatusError>(r.error())->statusCode, 503);
  EXPECT_EQ(notices, (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}}));
  EXPECT_EQ(clock->waits(), (Waits{300ms, 600ms}));
}

TEST_F(WithRetriesTest, StopsAtTheFirstFailureNotWorthRetrying) {
  int calls = 0;
  auto r = ClientTestAccess::withRetries(
      client, base::Context::Background(),
      [&]() -> base::Result<void> {
        ++calls;
        // The 500 is worth a retry and the 404 is not, so the third permitted attempt isn't made
        // and only the first 300 ms wait takes place.
        return base::Fail(calls == 1 ? newHTTPStatusError(500, {}) : newHTTPStatusError(404, {}));
      },
      notice);
  EXPECT_THAT(r, HasMessage("attempt 1/3: HTTP 500\nattempt 2/3: HTTP 404"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(clock->waits(), Waits{300ms});
}

TEST_F(WithRetriesTest, ASuccessDropsEarlierFailures) {
  int calls = 0;
  auto r = ClientTestAccess::withRetries(client, base::Context::Background(), [&]() -> base::Result<void> {
    // A plain error without a status counts as retryable, so the first two calls fail and the
    // third succeeds.
    if (++calls < 3) return base::Fail(base::NewError("unexpected EOF"));
    return {};
  });
  EXPECT_THAT(r, IsOk());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock->waits(), (Waits{300ms, 600ms}));
}

TEST_F(WithRetriesTest, OneAttemptNeverNotifies) {
  ClientTestAccess::options(client).maxAttempts = 1;
  auto r = ClientTestAccess::withRetries(
      client, base::Context::Background(),
      [&]() -> base::Result<void> { return base::Fail(base::NewError("x")); }, notice);
  EXPECT_THAT(r, HasMessage("attempt 1/1: x"));
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(clock->waits().empty());
}

TEST_F(WithRetriesTest, AnEndedContextStopsBeforeAnAttemptAndCutsWaitsShort) {
  auto canceled = base::Context::WithCancel(base::Context::Background());
  // Canceling before the call shows that the context is checked ahead of the first attempt: the
  // operation isn't run, and the message has no attempt prefix.
  canceled.Cancel();
  int calls = 0;
  auto r = ClientTestAccess::withRetries(client, canceled, [&]() -> base::Result<void> {
    ++calls;
    return {};
  });
  EXPECT_THAT(r, HasMessage("context canceled"));
  EXPECT_EQ(calls, 0);

  ClientTestAccess::setClock(client,
                             base::SharedSteadyClock());  // the steady clock's wait ends with the context
  // Both values have to be raised, since the default cap of 2 s would shorten the 10 s base. The
  // wait then far outlasts the 100 ms deadline, and finishing within 2 s proves that it was cut
  // short.
  ClientTestAccess::options(client).retryBaseDelay = 10s;
  ClientTestAccess::options(client).retryMaxDelay = 10s;
  auto deadline = base::Context::WithTimeout(base::Context::Background(), 100ms);
  auto start = base::SteadyNow();
  r = ClientTestAccess::withRetries(
      client, deadline, [&]() -> base::Result<void> { return base::Fail(newHTTPStatusError(503, {})); });
  EXPECT_LT(base::SteadyNow() - start, 2s);
  // The failure that led to the wait is kept in front of the reason the wait ended.
  ASSERT_THAT(r, HasMessage("attempt 1/3: HTTP 503\ncontext deadline exceeded"));
  EXPECT_TRUE(base::IsDeadlineExceeded(r.error()));
}

// With nothing to wait for, the context isn't consulted, so a caller that must stop on
// cancellation has to check it separately. With 1 s to wait, the same canceled context is
// reported.
TEST(WaitForRetryTest, ZeroWaitIgnoresTheContext) {
  auto canceled = base::Context::WithCancel(base::Context::Background());
  canceled.Cancel();
  EXPECT_THAT(waitForRetry(canceled, 0s, base::SteadyClock()), IsOk());
  auto r = waitForRetry(canceled, 1s, base::SteadyClock());
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::IsContextCanceled(r.error()));
}

TEST(WaitForRetryTest, TheSteadyClockWaitsTheWholeTime) {
  auto start = base::SteadyNow();
  EXPECT_THAT(waitForRetry(base::Context::Background(), 50ms, base::SteadyClock()), IsOk());
  // Only a lower bound is checked, as a busy machine may wake the thread later than asked.
  EXPECT_GE(base::SteadyNow() - start, 50ms);
}

TEST(ErrorTextsTest, StatusRetryLineAndAllEndpointsFailed) {
  EXPECT_EQ(newHTTPStatusError(502, {}).Message(), "HTTP 502");
  EXPECT_EQ(retryMessage("Подключение к серверам Quellmarch...\n", 2, 3),
            "Подключение к серверам Quellmarch...\nПовторная попытка 2/3...");

  // Without endpoints or errors there is still a typed error with a text of its own, so callers
  // can recognise it.
  base::Error none = AllEndpointsFailed({}, std::nullopt, std::nullopt);
  EXPECT_EQ(none.Message(), "all endpoints failed");
  ASSERT_NE(base::Find<AllEndpointsFailedError>(none), nullptr);

  // The endpoint and its last error travel along as data; the message comes from the joined errors
  // alone and doesn't repeat the 404.
  base::Error joined =
      AllEndpointsFailed(downloadertest::endpoint("b", "u"), newHTTPStatusError(404, {}),
                         base::Join({base::NewError("a: x"), base::Wrap("b", newHTTPStatusError(404, {}))}));
  EXPECT_EQ(joined.Message(), "a: x\nb: HTTP 404");
  EXPECT_EQ(base::Find<AllEndpointsFailedError>(joined)->LastEndpoint.ID, "b");
  EXPECT_EQ(base::Find<HttpStatusError>(joined)->statusCode, 404) << "kind tests search every endpoint";
}

}  // namespace
}  // namespace downloader
