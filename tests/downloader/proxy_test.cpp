// Failures on the way through the environment's proxy are the proxy's, told apart from the
// mirror's by what libcurl reports about the tunnel, never by message text.
#include "downloader/proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "downloader/errors.h"
#include "downloader/helpers.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/test_server.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using downloadertest::RecordingReporter;
using testsupport::FakeClock;
using testsupport::ScopedEnv;

// The environment values are passed in as arguments, so the table needs no real variables. An
// empty want means a direct connection. A no_proxy entry matches the host itself or a domain above
// it at a dot, with or without a leading dot in the entry. So .example covers a.m.example whatever
// the port, but m.example does not cover xm.example.
TEST(ProxyForTest, FollowsTheEnvironmentRulesOfLibcurl) {
  struct Case {
    const char* name;
    const char* url;
    const char* http;
    const char* https;
    const char* all;
    const char* noProxy;
    const char* want;
  } cases[] = {
      {"https uses https_proxy", "https://m.example/u", "http://h:1", "http://s:2", "", "", "http://s:2"},
      {"http uses http_proxy", "http://m.example/u", "http://h:1", "http://s:2", "", "", "http://h:1"},
      {"all_proxy when the scheme has none", "https://m.example/u", "http://h:1", "", "socks5://a:3", "",
       "socks5://a:3"},
      {"none set", "https://m.example/u", "", "", "", "", ""},
      {"no_proxy names the host", "https://m.example/u", "", "http://s:2", "", "other, m.example", ""},
      {"no_proxy names a domain above it", "https://a.m.example:8443/u", "", "http://s:2", "", ".example",
       ""},
      {"no_proxy suffix that is no domain", "https://xm.example/u", "", "http://s:2", "", "m.example",
       "http://s:2"},
      {"no_proxy star", "https://m.example/u", "", "http://s:2", "", "*", ""},
      {"credentials are left out", "https://m.example/u", "", "http://user:secret@s:2/", "", "",
       "http://s:2/"},
      {"host in brackets", "https://[::1]:8443/u", "", "http://s:2", "", "::1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxyFrom(c.url, c.http, c.https, c.all, c.noProxy), c.want);
  }
}

// A port on loopback where nothing listens.
int closedPort() {
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then reads the
  // number back. The socket is bound but never listens and is closed before returning, so a
  // connection to the port is refused. The result is 0 if binding fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Each test gets a client with a recording reporter and a fake clock, and sets the scheme's own
// proxy variable itself. The reporter is declared before the client because the client's
// initializer uses it.
class ProxyFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ClientTestAccess::setClock(client, clock); }

  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Client client = NewWithTimeouts(2s, 10s, reporter);
  // These three are unset for the length of a test. A no_proxy value from the machine could exempt
  // the test's host, and an all_proxy value could bring in a proxy where none is expected.
  ScopedEnv noProxy{"no_proxy", std::nullopt};
  ScopedEnv noProxyUpper{"NO_PROXY", std::nullopt};
  ScopedEnv allProxy{"all_proxy", std::nullopt};
};

TEST_F(ProxyFailureTest, ProxyThatRefusesTheTunnelIsNamedAndNoMirrorStatus) {
  // The proxy answers CONNECT itself; the mirror behind it is never reached.
  testserver::Reply refused;
  refused.status = 403;
  refused.body = "proxy says no";
  testserver::Server proxy(testserver::always(refused));
  ScopedEnv https("https_proxy", proxy.origin());

  // An https address makes libcurl open a tunnel with CONNECT first. Names under .invalid never
  // resolve, so an answer can only have come from the proxy.
  auto r = client.FetchSmallWithMessage(base::Context::Background(),
                                        {endpoint("m1", "https://mirror.example.invalid/tovik-updater.json")},
                                        0, "");

  ASSERT_FALSE(r.has_value());
  // Find looks for the typed error inside the returned one, so the checks rest on fields rather
  // than on the text alone.
  const auto* failure = base::Find<ProxyError>(r.error());
  ASSERT_NE(failure, nullptr) << r.error().Message();
  EXPECT_EQ(failure->connectStatus, 403);
  EXPECT_EQ(failure->proxy, proxy.origin());
  EXPECT_EQ(base::Find<HttpStatusError>(r.error()), nullptr) << "403 is not the mirror's answer";
  EXPECT_NE(r.error().Message().find("proxy \"" + proxy.origin() + "\" refused the connection: HTTP 403"),
            std::string::npos)
      << r.error().Message();
  // Guards the indexing below. The CONNECT target carries host and port 443, the default for
  // https, and not the path.
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "mirror.example.invalid:443");
  EXPECT_EQ(proxy.requests().size(), 3u) << "refused as a mirror's 403 would be: three attempts";
}

TEST_F(ProxyFailureTest, ProxyThatCannotBeReachedIsNamed) {
  const std::string address = "http://127.0.0.1:" + std::to_string(closedPort());
  ScopedEnv https("https_proxy", address);

  auto r = client.FetchSmallWithMessage(base::Context::Background(),
                                        {endpoint("m1", "https://mirror.example.invalid/tovik-updater.json")},
                                        0, "");

  ASSERT_FALSE(r.has_value());
  const auto* failure = base::Find<ProxyError>(r.error());
  ASSERT_NE(failure, nullptr) << r.error().Message();
  EXPECT_EQ(failure->proxy, address);
  // No HTTP answer came at all, so the status stays 0 and the curl code carries the reason, which
  // must classify as a connect failure.
  EXPECT_EQ(failure->connectStatus, 0);
  EXPECT_EQ(transportKindOf(failure->curlCode), TransportKind::Connect);
  EXPECT_NE(r.error().Message().find("(proxy \"" + address + "\")"), std::string::npos)
      << r.error().Message();
}

TEST_F(ProxyFailureTest, MirrorThatCannotBeReachedWithoutAProxyIsNoProxyFailure) {
  // With these and the fixture's all_proxy unset, the request goes straight to the closed port.
  // libcurl reads http_proxy in lower case only, which is why it has no upper-case twin here.
  ScopedEnv https("https_proxy", std::nullopt);
  ScopedEnv httpsUpper("HTTPS_PROXY", std::nullopt);
  ScopedEnv http("http_proxy", std::nullopt);

  auto r = client.FetchSmallWithMessage(
      base::Context::Background(),
      {endpoint("m1", "http://127.0.0.1:" + std::to_string(closedPort()) + "/tovik-updater.json")}, 0, "");

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(base::Find<ProxyError>(r.error()), nullptr) << r.error().Message();
  // The connect failure is the same kind as in the test above, but without a proxy it must surface
  // as a plain TransportError.
  const auto* transport = base::Find<TransportError>(r.error());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transportKindOf(transport->curlCode), TransportKind::Connect);
}

}  // namespace
}  // namespace downloader
