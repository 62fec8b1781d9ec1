/*
 * Endpoint choice is tested in two layers: functions and a health table that get all their input,
 * time included, as arguments, and the Client that combines them. A failure is stored under a key
 * made from the URL and Host header, together with the moment its cool-down ends. Ordering sorts
 * the enabled endpoints, then moves the cooling ones behind the rest. The order tests make no
 * requests: they mark endpoints directly and advance a fake clock by hand.
 */
#include "downloader/endpoints.h"

#include <gtest/gtest.h>

#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/fake_clock.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using testsupport::FakeClock;
using Order = std::vector<std::string>;

std::vector<std::string> ids(const std::vector<models::Endpoint>& endpoints) {
  std::vector<std::string> out;
  for (const auto& e : endpoints) out.push_back(e.ID);
  return out;
}

TEST(SortedEnabledTest, OrdersByTierPriorityThenIDKeepingTies) {
  auto first = endpoint("same", "https://one/");
  auto second = endpoint("same", "https://two/");
  std::vector<models::Endpoint> in = {endpoint("t1", "https://a/", 1, 0),
                                      endpoint("z", "https://b/", 0, 5),
                                      endpoint("m", "https://c/", 0, 5),
                                      first,
                                      second,
                                      endpoint("neg", "https://d/", 0, -1)};
  auto out = sortedEnabled(in);
  // t1 comes last despite its priority 0, since its tier of 1 is compared first. Within a tier -1
  // leads, and z and m, both 5, go by ID. The two named same tie on everything compared and keep
  // their input order.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"neg", "same", "same", "m", "z", "t1"}));
  EXPECT_EQ(out[1].URL, "https://one/");
  EXPECT_EQ(out[2].URL, "https://two/");
  EXPECT_EQ(in[0].ID, "t1") << "the input is not reordered";
}

TEST(SortedEnabledTest, DropsDisabledAndURLLessEndpoints) {
  auto off = endpoint("off", "https://a/");
  off.Settings.Enabled = false;
  auto on = endpoint("on", "https://b/");
  on.Settings.Enabled = true;
  // An empty URL is dropped, but a single space is not trimmed and so counts as a URL.
  std::vector<models::Endpoint> in = {off, on, endpoint("empty", ""), endpoint("blank", " ")};
  EXPECT_EQ(ids(sortedEnabled(in)), (std::vector<std::string>{"blank", "on"}));
  EXPECT_TRUE(sortedEnabled({off, endpoint("empty", "")}).empty());
}

// The key decides which endpoints share a cool-down. Path, query and user information are left
// out, so the documents of one mirror share it; the port and the Host header stay in and separate.
// A URL without a scheme or host falls back to the endpoint's ID plus the whole URL.
TEST(EndpointHealthKeyTest, OneKeyPerMirrorHostAndHostHeader) {
  auto withHost = [](std::string url, std::string name, std::string value) {
    auto e = endpoint("id", std::move(url));
    e.Settings.Headers[name] = value;
    return e;
  };
  // Built by count, because a string made from a literal NUL would end at that character and be
  // empty.
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    models::Endpoint e;
    std::string want;
  } cases[] = {
      {"scheme, host and port lower-cased; path dropped",
       endpoint("a", "HTTPS://Mirror.Example:8443/a/update.json"), "https://mirror.example:8443"},
      {"user information and query dropped", endpoint("a", "http://user:pw@Host/x?y=1"), "http://host"},
      {"bracketed IPv6 host", endpoint("a", "http://[::1]:8080/f"), "http://[::1]:8080"},
      {"Host header separates", withHost("https://m/x", "Host", "CDN-B"), "https://m" + nul + "host=cdn-b"},
      {"host header name in any case", withHost("https://m/x", "host", "cdn-b"),
       "https://m" + nul + "host=cdn-b"},
      {"no scheme", endpoint("id1", "mirror.example/x"), "id1" + nul + "mirror.example/x"},
      {"no host", endpoint("id2", "https:///x"), "id2" + nul + "https:///x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endpointHealthKey(c.e), c.want);
  }
}

TEST(EndpointHealthTest, CoolsUntilTheMomentThenForgets) {
  EndpointHealth health;
  const auto now = base::Clock::time_point(1000h);
  health.markFailed("k", now + 60s);
  EXPECT_TRUE(health.isCooling("k", now + 59s));
  EXPECT_FALSE(health.isCooling("k", now + 61s));
  EXPECT_FALSE(health.isCooling("k", now)) << "the expired entry was removed on look-up";

  // The look-up at now + 61s has already removed the sole entry, so the table counts as free of
  // failures until the next mark.
  EXPECT_FALSE(health.anyFailed());
  health.markFailed("k", now + 60s);
  EXPECT_TRUE(health.anyFailed());
  health.markSucceeded("k");
  EXPECT_FALSE(health.isCooling("k", now));
  EXPECT_FALSE(health.isCooling("other", now));
  EXPECT_FALSE(health.anyFailed());
}

class OrderEndpointsTest : public ::testing::Test {
 protected:
  // Cool-downs are measured on this clock, so they run out when a test advances it and not with
  // real time.
  void SetUp() override { ClientTestAccess::setClock(client, clock); }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Client client = NewWithTimeouts({}, {}, nullptr);
  models::Endpoint a = endpoint("a", "https://a.example/doc");
  models::Endpoint b = endpoint("b", "https://b.example/doc");
  models::Endpoint c = endpoint("c", "https://c.example/doc");
};

TEST_F(OrderEndpointsTest, FailedEndpointsGoLastButAreNeverDropped) {
  ClientTestAccess::markEndpointFailure(client, b);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {c, b, a})),
            (std::vector<std::string>{"a", "c", "b"}));

  ClientTestAccess::markEndpointFailure(client, a);
  ClientTestAccess::markEndpointFailure(client, c);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {c, b, a})),
            (std::vector<std::string>{"a", "b", "c"}))
      << "all cooling: plain sorted order";

  // A success ends b's cool-down at once, while a and c are still cooling and follow in sorted
  // order.
  ClientTestAccess::markEndpointSuccess(client, b);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {c, b, a})),
            (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(OrderEndpointsTest, AFailureCoolsEveryURLOfThatHost) {
  ClientTestAccess::markEndpointFailure(client, endpoint("doc", "https://Mirror.Example:8443/a/update.json"));
  // By ID a-file would come first. It goes last because the failure of another document on the
  // same host and port, written in other letter case, has the same key.
  auto file = endpoint("a-file", "https://mirror.example:8443/files/x.zip");
  auto other = endpoint("b-file", "https://other.example/files/x.zip");
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {file, other})),
            (std::vector<std::string>{"b-file", "a-file"}));

  // Port 9443 gives a different key from 8443, so the failure does not touch it and plain ID order
  // returns.
  auto otherPort = endpoint("a-file", "https://mirror.example:9443/files/x.zip");
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {otherPort, other})),
            (std::vector<std::string>{"a-file", "b-file"}));
}

TEST_F(OrderEndpointsTest, CoolDownLastsFailureCooldownToTheNanosecond) {
  struct Case {
    const char* name;
    base::Duration failureCooldown;
    base::Duration lasts;
  } cases[] = {
      {"as set", 50ms, 50ms},
      {"unset: one minute", 0s, 60s},
      {"negative: one minute", -5s, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Normalizing is what turns a cool-down of 0 or below into one minute, so the options go
    // through it here; assigning the field directly would skip that step.
    ClientTestAccess::options(client) = ClientOptions{.failureCooldown = c.failureCooldown}.Normalized();
    ClientTestAccess::markEndpointFailure(client, a);
    // The end is exclusive: with 50 ms, a still cools at 49.999999 ms and is back in front at
    // exactly 50 ms.
    clock->advance(c.lasts - 1ns);
    EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {a, b})), (Order{"b", "a"}));
    clock->advance(1ns);
    EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {a, b})), (Order{"a", "b"}));
  }
}

TEST_F(OrderEndpointsTest, ALaterFailureStartsTheCoolDownAgain) {
  ClientTestAccess::options(client).failureCooldown = 60s;
  ClientTestAccess::markEndpointFailure(client, a);
  clock->advance(30s);
  ClientTestAccess::markEndpointFailure(client, a);
  // The second failure at 30 s moves the end from 60 s to 90 s. At 30 + 59 = 89 s a still cools,
  // which the first failure alone would not explain; at 90 s it is free.
  clock->advance(59s);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {a, b})), (Order{"b", "a"}));
  clock->advance(1s);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {a, b})), (Order{"a", "b"}));
}

TEST_F(OrderEndpointsTest, CopiesShareTheTableAndNoTableMeansNoReordering) {
  Client copy = client;
  // Marked through the copy and seen through the original: copying a Client shares its health
  // table.
  ClientTestAccess::markEndpointFailure(copy, a);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(client, {a, b})), (std::vector<std::string>{"b", "a"}));

  Client bare = client;
  // The new table knows nothing of a's earlier failure. Just b is marked in it, so a leads.
  ClientTestAccess::ownHealth(bare);
  ClientTestAccess::markEndpointFailure(bare, b);
  EXPECT_EQ(ids(ClientTestAccess::orderEndpoints(bare, {b, a})), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace downloader
