#include "sources/base_endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/matchers.h"

namespace sources {
namespace {

using models::BaseEndpoint;
using models::Endpoint;
using models::List;
using models::StringMap;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::HasMessage;
using testsupport::IsOk;

BaseEndpoint mirror(std::string id, std::string url, int32_t tier = 0, int32_t priority = 0) {
  BaseEndpoint b;
  b.ID = std::move(id);
  b.BaseURL = std::move(url);
  b.Settings.Tier = tier;
  b.Settings.Priority = priority;
  return b;
}

Endpoint endpoint(std::string id, std::string url) {
  Endpoint e;
  e.ID = std::move(id);
  e.URL = std::move(url);
  return e;
}

template <class T>
std::vector<std::string> ids(const List<T>& list) {
  std::vector<std::string> out;
  for (const T& item : list) out.push_back(item.ID);
  return out;
}

std::vector<std::string> urls(const List<Endpoint>& list) {
  std::vector<std::string> out;
  for (const Endpoint& item : list) out.push_back(item.URL);
  return out;
}

TEST(SortedBaseEndpointsTest, OrdersByTierPriorityAndBytewiseIDKeepingTies) {
  BaseEndpoint tieFirst = mirror("same", "https://first.example");
  BaseEndpoint tieSecond = mirror("same", "https://second.example");
  List<BaseEndpoint> input{
      mirror("tier1", "u", 1, -5), mirror("b2", "u"),  tieFirst,  mirror("p5", "u", 0, 5),
      mirror("neg", "u", -1, 9),   mirror("b10", "u"), tieSecond, mirror("Z", "u"),
      mirror("pneg", "u", 0, -1)};

  List<BaseEndpoint> sorted = sortedBaseEndpoints(input);

  EXPECT_THAT(ids(sorted), ElementsAre("neg", "pneg", "Z", "b10", "b2", "same", "same", "p5", "tier1"));
  EXPECT_EQ(sorted[5].BaseURL, "https://first.example");
  EXPECT_EQ(sorted[6].BaseURL, "https://second.example");
  EXPECT_EQ(input[0].ID, "tier1") << "the input list must stay as it was";
}

TEST(SortedBaseEndpointsTest, ComparesIDBytesAsUnsigned) {
  List<BaseEndpoint> sorted = sortedBaseEndpoints({mirror("\xc3\xa9", "u"), mirror("z", "u")});
  EXPECT_THAT(ids(sorted), ElementsAre("z", "\xc3\xa9"));
}

TEST(MergeBaseEndpointsTest, FirstOccurrenceWinsWithAllItsFields) {
  BaseEndpoint first = mirror("a", "https://m.example/base", 0, 3);
  first.Name = "first";
  first.Settings.TimeoutMillis = 100;
  BaseEndpoint twin = mirror("z", "https://m.example/base", 0, 0);
  twin.Name = "second";
  twin.Settings.TimeoutMillis = 900;
  twin.Settings.Enabled = true;

  List<BaseEndpoint> merged =
      MergeBaseEndpoints(List<BaseEndpoint>{first, mirror("t1", "https://t1.example", 1)},
                         List<BaseEndpoint>{twin, mirror("t0", "https://t0.example")});

  ASSERT_THAT(ids(merged), ElementsAre("t0", "a", "t1"));
  EXPECT_EQ(merged[1].Name, "first");
  EXPECT_EQ(merged[1].Settings.Priority, 3);
  EXPECT_EQ(merged[1].Settings.TimeoutMillis, 100);
  EXPECT_FALSE(merged[1].Settings.Enabled.has_value());
}

TEST(MergeBaseEndpointsTest, DisabledRecordBlocksLaterEnabledTwin) {
  BaseEndpoint disabled = mirror("m1", "https://m1.example");
  disabled.Settings.Enabled = false;
  BaseEndpoint enabled = mirror("m1", "https://m1.example");
  enabled.Settings.Enabled = true;

  List<BaseEndpoint> merged = MergeBaseEndpoints({List<BaseEndpoint>{disabled}, List<BaseEndpoint>{enabled}});

  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Settings.Enabled, std::optional<bool>(false));
  EXPECT_THAT(buildEndpointsFromBases(merged, "config", "tovik-updater.json"), IsEmpty());
}

TEST(MergeBaseEndpointsTest, IdentityIsBaseURLAndHeaders) {
  StringMap empty;
  empty.present = true;
  struct Case {
    std::string name;
    StringMap first, second;
    size_t want;
  } cases[] = {
      {"different header values", {{"X-Key", "1"}}, {{"X-Key", "2"}}, 2},
      {"absent versus empty headers", {}, empty, 2},
      {"equal headers", {{"A", "1"}, {"B", "2"}}, {{"B", "2"}, {"A", "1"}}, 1},
      {"both absent", {}, {}, 1},
      {"both empty", empty, empty, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseEndpoint a = mirror("a", "https://m.example");
    a.Settings.Headers = c.first;
    BaseEndpoint b = mirror("b", "https://m.example");
    b.Settings.Headers = c.second;
    EXPECT_EQ(MergeBaseEndpoints(List<BaseEndpoint>{a}, List<BaseEndpoint>{b}).size(), c.want);
  }
  EXPECT_EQ(MergeBaseEndpoints(List<BaseEndpoint>{mirror("a", "https://m.example")},
                               List<BaseEndpoint>{mirror("a", "https://m.example/")})
                .size(),
            2u)
      << "base URLs are compared as written";
}

TEST(BuildEndpointsFromBasesTest, DerivesEveryField) {
  BaseEndpoint m2 = mirror("mirror2", "https://m2.example/base", 1, 3);
  m2.Settings.TimeoutMillis = 700;
  m2.Settings.Headers = {{"X-Token", "t"}};
  m2.Settings.StallBytes = 10;
  m2.Settings.StallSeconds = 0;

  List<Endpoint> files = buildEndpointsFromBases({m2}, "file", "runtimes/linux/jre.tar.gz");
  ASSERT_EQ(files.size(), 1u);
  const Endpoint& e = files[0];
  EXPECT_EQ(e.ID, "mirror2-runtimes-linux-jre.tar.gz");
  EXPECT_EQ(e.Name, "mirror2 file");
  EXPECT_EQ(e.Role, "file");
  EXPECT_EQ(e.URL, "https://m2.example/base/runtimes/linux/jre.tar.gz");
  EXPECT_EQ(e.Settings.Tier, 1);
  EXPECT_EQ(e.Settings.Priority, 3);
  EXPECT_EQ(e.Settings.TimeoutMillis, 700);
  EXPECT_EQ(e.Settings.Headers, m2.Settings.Headers);
  EXPECT_FALSE(e.Settings.Enabled.has_value());
  EXPECT_EQ(e.Settings.StallBytes, 10);
  EXPECT_EQ(e.Settings.StallSeconds, 0);

  List<Endpoint> config = buildEndpointsFromBases({m2}, "config", "tovik-updater.json");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].ID, "mirror2-tovik-updater.json");
  EXPECT_EQ(config[0].Name, "mirror2 config");
  EXPECT_EQ(config[0].URL, "https://m2.example/base/tovik-updater.json");
}

TEST(BuildEndpointsFromBasesTest, IDSuffixFollowsRemotePath) {
  struct Case {
    std::string remote, wantID, wantURL;
  } cases[] = {
      {"/runtimes/linux/jre.tar.gz", "m-runtimes-linux-jre.tar.gz",
       "https://m.example/base/runtimes/linux/jre.tar.gz"},
      {"", "m-config", "https://m.example/base"},
      {"/", "m-", "https://m.example/base"},
      {"///", "m-", "https://m.example/base"},
      // Text from a document names the endpoint in logs and errors: never raw line breaks.
      {"files/a\r\nb.jar", R"(m-"files-a\r\nb.jar")", "https://m.example/base/files/a%0D%0Ab.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    List<Endpoint> got =
        buildEndpointsFromBases({mirror("m", "https://m.example/base/")}, "config", c.remote);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ID, c.wantID);
    EXPECT_EQ(got[0].URL, c.wantURL);
  }
}

TEST(BuildEndpointsFromBasesTest, BaseWithoutIDOrName) {
  List<Endpoint> got =
      buildEndpointsFromBases({mirror("", "https://m.example")}, "config", "tovik-updater.json");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "-tovik-updater.json");
  EXPECT_EQ(got[0].Name, "https://m.example");
}

TEST(BuildEndpointsFromBasesTest, SkipsDisabledEmptyAndUnparsableBasesInCanonicalOrder) {
  BaseEndpoint off = mirror("off", "https://off.example");
  off.Settings.Enabled = false;
  BaseEndpoint on = mirror("on", "https://on.example", 1);
  on.Settings.Enabled = true;
  List<BaseEndpoint> bases{on,
                           off,
                           mirror("empty", ""),
                           mirror("noscheme", "not a url"),
                           mirror("badport", "http://m.example:99999"),
                           mirror("absent", "https://absent.example")};

  List<Endpoint> got = buildEndpointsFromBases(bases, "file", "x.jar");

  EXPECT_THAT(ids(got), ElementsAre("absent-x.jar", "on-x.jar"));
  EXPECT_EQ(got[1].Settings.Enabled, std::optional<bool>(true));
}

TEST(BuildEndpointsFromBasesTest, UnsafeRemotePathYieldsNothing) {
  List<BaseEndpoint> bases{mirror("m1", "https://m1.example"), mirror("m2", "https://m2.example/base")};
  for (const char* remote : {"runtimes/linux/", "runtimes//linux", "runtimes/../x", "runtimes\\linux"}) {
    SCOPED_TRACE(remote);
    EXPECT_THAT(buildEndpointsFromBases(bases, "file", remote), IsEmpty());
  }
}

TEST(EndpointNameTest, PrefersNameThenIDAndRoleThenBaseURL) {
  struct Case {
    std::string id, name, role, want;
  } cases[] = {
      {"m1", "Main mirror", "config", "Main mirror"},
      {"m1", "", "config", "m1 config"},
      {"m1", "", "", "https://m.example"},
      {"", "", "file", "https://m.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    BaseEndpoint b = mirror(c.id, "https://m.example");
    b.Name = c.name;
    EXPECT_EQ(endpointName(b, c.role), c.want);
  }
}

TEST(JoinBaseURLTest, JoinsAsURLPath) {
  struct Case {
    std::string base, remote, want;
  } cases[] = {
      {"https://m.example/base", "runtimes/linux/jre.tar.gz",
       "https://m.example/base/runtimes/linux/jre.tar.gz"},
      {"https://m.example/base", "/runtimes/linux/jre.tar.gz",
       "https://m.example/base/runtimes/linux/jre.tar.gz"},
      {"https://m.example/base/", "x.jar", "https://m.example/base/x.jar"},
      {"https://m.example/base///", "x.jar", "https://m.example/base/x.jar"},
      {"https://m.example/base/", "", "https://m.example/base"},
      {"https://m.example/base/", "//", "https://m.example/base"},
      {"https://m.example", "tovik-updater.json", "https://m.example/tovik-updater.json"},
      {"https://m.example/", "tovik-updater.json", "https://m.example/tovik-updater.json"},
      {"https://m.example/a/./b/../c", "f", "https://m.example/a/c/f"},
      {"https://m.example//a//b", "f", "https://m.example/a/b/f"},
      // ".." removes the empty segment before it, as a server reads the base.
      {"https://m.example/a//../b", "f", "https://m.example/a/b/f"},
      // Escaped dot segments count as what a decoding server reads.
      {"https://m.example/a/b/%2e%2E/c/%2e", "f", "https://m.example/a/c/f"},
      {"https://m.example/a//%2e%2e/b", "f", "https://m.example/a/b/f"},
      {"https://m.example/base?token=1#top", "x y.tar", "https://m.example/base/x%20y.tar?token=1#top"},
      {"https://m.example/base", "jre-\xc3\xbc.tar.gz", "https://m.example/base/jre-%C3%BC.tar.gz"},
      {"https://m.example/base", "a:b@c;d=e&f+g,h$i~j-k_l.m",
       "https://m.example/base/a:b@c;d=e&f+g,h$i~j-k_l.m"},
      {"https://m.example/base", "what?x#y", "https://m.example/base/what%3Fx%23y"},
      {"https://m.example/base", "a%20b", "https://m.example/base/a%20b"},
      {"https://m.example/base", "100%", "https://m.example/base/100%25"},
      {"https://m.example:8443/base", "x", "https://m.example:8443/base/x"},
      {"http://127.0.0.1:8080/mirror", "x", "http://127.0.0.1:8080/mirror/x"},
      {"HTTPS://Mirror.Example/Base", "x", "https://Mirror.Example/Base/x"},
      {"https://m.example/b%C3%BC", "x", "https://m.example/b%C3%BC/x"},
      {"https://m.example/a b", "x", "https://m.example/a%20b/x"},
      {"not a url", "", "not a url"},
      {"https://m.example/a%2Fb", "x y", "https://m.example/a%2Fb/x%20y"},
      {"https://m.example/base", "%7e (1)!'*[2]", "https://m.example/base/%7e%20(1)!'*%5B2%5D"},
      {"https://cdn.example/files?sig=abc/", "runtimes/jre.zip",
       "https://cdn.example/files/runtimes/jre.zip?sig=abc/"},
      {"https://cdn.example/files/?sig=abc/", "", "https://cdn.example/files?sig=abc/"},
      {"https://m.example/base/#/", "x", "https://m.example/base/x#/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.remote);
    auto got = joinBaseURL(c.base, c.remote);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JoinBaseURLTest, RefusesUnsafeRemotePaths) {
  struct Case {
    std::string remote, want;
  } cases[] = {
      {"runtimes/linux/", R"(unsafe remote path "runtimes/linux/")"},
      {"runtimes//linux", R"(unsafe remote path "runtimes//linux")"},
      {"/runtimes/../x", R"(unsafe remote path "runtimes/../x")"},
      {"./x", R"(unsafe remote path "./x")"},
      {"a/.", R"(unsafe remote path "a/.")"},
      {"runtimes\\linux", R"(unsafe remote path "runtimes\\linux")"},
      {"%2e%2e/x y", R"(unsafe remote path "%2e%2e/x y")"},
      {"a/%2E", R"(unsafe remote path "a/%2E")"},
      {"a%2fb", R"(unsafe remote path "a%2fb")"},
      {"a%5Cb", R"(unsafe remote path "a%5Cb")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    auto got = joinBaseURL("https://m.example", c.remote);
    EXPECT_THAT(got, HasMessage(c.want));
  }
}

TEST(JoinBaseURLTest, ReportsBaseURLsThatDoNotParse) {
  for (const char* bad :
       {"not a url", "http://m.example:99999/base", "https://m.example/\x01x", "https://m%7Fx.example/p",
        "https://%35/base"}) {  // the host "5", which reads as 0.0.0.5 once written
    SCOPED_TRACE(bad);
    auto got = joinBaseURL(bad, "x");
    EXPECT_THAT(got, HasMessage(StartsWith("parse " + base::Quote(bad) + ": ")));
  }
}

TEST(JoinURLPathTest, KeepsATrailingSlashOfTheLastPart) {
  auto got = joinURLPath("https://m.example/a/", {});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "https://m.example/a/");
}

// A URL taken apart once joins every path exactly as joinURLPath does, and refuses what it
// refuses.
TEST(SplitURLPathTest, JoinsLikeJoinURLPath) {
  const std::vector<std::vector<std::string>> paths = {
      {"bin", "java"}, {"legal", "java base", "ÄDDITIONAL LICENSE"}, {"a%2Fb", "100%", "x?y#z"}, {}};
  for (const char* url :
       {"https://m.example/runtimes/jre8", "https://m.example/runtimes/jre8/?token=a%20b#frag",
        "http://user:pw@127.0.0.1:8080/a/./b/../c//d", "https://[::1]:443/", "https://m.example",
        "https://m.example/%2e%2E/x/%41", "HTTPS://M.Example/Up?q=/a/b", "not a url", "https://%35/base",
        "http://m.example:99999/base"}) {
    SCOPED_TRACE(url);
    auto parts = splitURLPath(url);
    for (const auto& segments : paths) {
      auto want = joinURLPath(url, segments);
      if (!want) {
        EXPECT_THAT(parts, HasMessage(want.error().Message()));
        continue;
      }
      ASSERT_THAT(parts, IsOk());
      EXPECT_EQ(joinURLPathParts(*parts, segments), *want);
    }
  }
}

TEST(RemoteDirTest, GivesDirectoryPart) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"runtimes/jre8/tree.json", "runtimes/jre8"},
      {"/runtimes/jre8/tree.json/", "runtimes/jre8"},
      {"runtimes\\jre8\\tree.json", "runtimes/jre8"},
      {"tree.json", ""},
      {"/tree.json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(remoteDir(c.in), c.want);
  }
}

TEST(ResolveFileSpecTest, OwnURLsFirstThenNewDerivedOnes) {
  StringMap other{{"X-Other", "1"}};
  BaseEndpoint m2twin = mirror("m2b", "https://m2.example");
  m2twin.Settings.Headers = other;
  List<BaseEndpoint> bases{mirror("m1", "https://m1.example"), mirror("m2", "https://m2.example"), m2twin};

  models::FileSpec file;
  file.RemotePath = "launcher/app.jar";
  file.URLs = {endpoint("own-cdn", "https://cdn.example/app.jar"),
               endpoint("own-m1", "https://m1.example/launcher/app.jar"),
               endpoint("own-cdn-again", "https://cdn.example/app.jar")};

  resolveFileSpec(file, bases);

  EXPECT_THAT(ids(file.URLs), ElementsAre("own-cdn", "own-m1", "own-cdn-again", "m2-launcher-app.jar"));
}

TEST(ResolveFileSpecTest, FillsEmptyURLsAndIgnoresFilesWithoutRemotePath) {
  List<BaseEndpoint> bases{mirror("m2", "https://m2.example"), mirror("m1", "https://m1.example")};

  models::FileSpec file;
  file.Name = "ignored.jar";
  file.Path = "ignored/too.jar";
  file.RemotePath = "launcher/app.jar";
  resolveFileSpec(file, bases);
  EXPECT_THAT(urls(file.URLs),
              ElementsAre("https://m1.example/launcher/app.jar", "https://m2.example/launcher/app.jar"));

  models::FileSpec local;
  local.Name = "app.jar";
  resolveFileSpec(local, bases);
  EXPECT_THAT(local.URLs, IsEmpty());
}

TEST(ResolveManifestFileURLsTest, FillsLauncherRuntimesAndTreeBases) {
  List<BaseEndpoint> bases{mirror("m1", "https://m1.example/pub/"), mirror("m2", "https://m2.example")};
  auto runtime = [](std::string id, std::string archiveType, std::string remote) {
    models::RuntimeSpec r;
    r.ID = std::move(id);
    r.ArchiveType = std::move(archiveType);
    r.File.RemotePath = std::move(remote);
    return r;
  };

  models::Manifest m;
  m.Launcher.RemotePath = "launcher/app.jar";
  models::RuntimeSpec given = runtime("given", "tree", "runtimes/given/tree.json");
  given.BaseURLs = {endpoint("own", "https://own.example/jre")};
  models::RuntimeSpec explicitOnly = runtime("explicit", "tree", "");
  explicitOnly.File.URLs = {endpoint("x", "https://x.example/runtimes/jre8/tree.json")};
  m.Runtimes = {runtime("deep", "tree", "runtimes/jre8/tree.json"),
                runtime("top", "tree", "tree.json"),
                given,
                explicitOnly,
                runtime("zip", "zip", "runtimes/jre.zip"),
                runtime("upper", "Tree", "runtimes/up/tree.json")};

  ResolveManifestFileURLs(m, bases);

  EXPECT_THAT(urls(m.Launcher.URLs),
              ElementsAre("https://m1.example/pub/launcher/app.jar", "https://m2.example/launcher/app.jar"));
  const auto& rt = m.Runtimes;
  EXPECT_THAT(urls(rt[0].File.URLs), ElementsAre("https://m1.example/pub/runtimes/jre8/tree.json",
                                                 "https://m2.example/runtimes/jre8/tree.json"));
  EXPECT_THAT(ids(rt[0].BaseURLs), ElementsAre("m1-runtimes-jre8", "m2-runtimes-jre8"));
  EXPECT_THAT(urls(rt[0].BaseURLs),
              ElementsAre("https://m1.example/pub/runtimes/jre8", "https://m2.example/runtimes/jre8"));
  EXPECT_EQ(rt[0].BaseURLs[0].Role, "file");

  EXPECT_THAT(ids(rt[1].BaseURLs), ElementsAre("m1-file", "m2-file"));
  EXPECT_THAT(urls(rt[1].BaseURLs), ElementsAre("https://m1.example/pub", "https://m2.example"));

  EXPECT_THAT(ids(rt[2].BaseURLs), ElementsAre("own")) << "a document's own base URLs stay as given";
  EXPECT_EQ(rt[2].File.URLs.size(), 2u);

  EXPECT_THAT(ids(rt[3].File.URLs), ElementsAre("x"));
  EXPECT_THAT(rt[3].BaseURLs, IsEmpty()) << "no remote path, nothing to derive from";

  EXPECT_EQ(rt[4].File.URLs.size(), 2u);
  EXPECT_THAT(rt[4].BaseURLs, IsEmpty());
  EXPECT_EQ(rt[5].File.URLs.size(), 2u);
  EXPECT_THAT(rt[5].BaseURLs, IsEmpty()) << "only the exact word tree derives base URLs";
}

}  // namespace
}  // namespace sources
