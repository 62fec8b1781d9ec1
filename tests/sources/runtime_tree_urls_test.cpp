#include "sources/runtime_tree_urls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "support/matchers.h"

namespace sources {
namespace {

using models::Endpoint;
using models::List;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::HasMessage;
using testsupport::IsOk;

Endpoint endpoint(std::string id, std::string url) {
  Endpoint e;
  e.ID = std::move(id);
  e.URL = std::move(url);
  return e;
}

std::vector<std::string> urls(const List<Endpoint>& list) {
  std::vector<std::string> out;
  for (const Endpoint& e : list) out.push_back(e.URL);
  return out;
}

TEST(DeriveBaseURLsTest, DropsLastPathElementKeepingQueryAndFragment) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://m.example/runtimes/jre8/tree.json?x=1", "https://m.example/runtimes/jre8?x=1"},
      {"https://m.example/runtimes/jre8/", "https://m.example/runtimes/jre8"},
      {"https://m.example/tree.json#frag", "https://m.example/#frag"},
      {"https://m.example:8443/a/./b/../tree.json", "https://m.example:8443/a"},
      {"https://m.example/a/b/..", "https://m.example/a"},
      {"https://m.example/a/b/%2e.", "https://m.example/a"},
      {"https://m.example/jre%208/tree.json", "https://m.example/jre%208"},
      {"https://m.example/a%2Fb c/tree.json", "https://m.example/a%2Fb%20c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = DeriveBaseURLs({endpoint("m", c.in)});
    ASSERT_THAT(got, IsOk());
    EXPECT_THAT(urls(*got), ElementsAre(c.want));
  }
}

TEST(DeriveBaseURLsTest, KeepsOtherFieldsAndFailsOnUnparsableURL) {
  Endpoint m1 = endpoint("m1", "https://m1.example/jre/tree.json");
  m1.Name = "Mirror 1";
  m1.Role = "file";
  m1.Settings.Priority = 4;
  m1.Settings.Tier = 2;
  m1.Settings.TimeoutMillis = 300;
  m1.Settings.Headers = {{"X-Key", "v"}};
  m1.Settings.Enabled = true;

  auto got = DeriveBaseURLs({m1});
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 1u);
  Endpoint want = m1;
  want.URL = "https://m1.example/jre";
  const Endpoint& e = (*got)[0];
  EXPECT_EQ(std::tie(e.ID, e.Name, e.Role, e.URL, e.Settings.Priority, e.Settings.Tier,
                     e.Settings.TimeoutMillis, e.Settings.Headers, e.Settings.Enabled),
            std::tie(want.ID, want.Name, want.Role, want.URL, want.Settings.Priority, want.Settings.Tier,
                     want.Settings.TimeoutMillis, want.Settings.Headers, want.Settings.Enabled));

  auto bad = DeriveBaseURLs({m1, endpoint("bad", "http://m.example:99999/tree.json")});
  EXPECT_THAT(bad, HasMessage(StartsWith(R"(parse "http://m.example:99999/tree.json": )")));
}

TEST(TreeFileEndpointsTest, RefusesUnsafePaths) {
  List<Endpoint> bases{endpoint("m1", "https://m1.example/jre")};
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/bin/java", R"(unsafe runtime file path "/bin/java")"},
      {"bin/../x", R"(unsafe runtime file path "bin/../x")"},
      {"bin//java", R"(unsafe runtime file path "bin//java")"},
      {"bin/./java", R"(unsafe runtime file path "bin/./java")"},
      {"bin\\java", R"(unsafe runtime file path "bin\\java")"},
      {"bin/..", R"(unsafe runtime file path "bin/..")"},
      {"bin/", R"(unsafe runtime file path "bin/")"},
      {"", R"(unsafe runtime file path "")"},
      {"%2e%2e/%2e%2e/evil file", R"(unsafe runtime file path "%2e%2e/%2e%2e/evil file")"},
      {"bin/%2E", R"(unsafe runtime file path "bin/%2E")"},
      {"bin%2Fjava", R"(unsafe runtime file path "bin%2Fjava")"},
      {"bin%5cjava", R"(unsafe runtime file path "bin%5cjava")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = TreeFileEndpoints(bases, c.path);
    EXPECT_THAT(got, HasMessage(c.want));
  }
}

TEST(TreeFileEndpointsTest, JoinsEachBaseWithThePath) {
  Endpoint m1 = endpoint("m1", "https://m1.example/runtimes/jre8");
  m1.Name = "Mirror 1";
  m1.Role = "config";
  m1.Settings.Priority = 2;
  m1.Settings.Tier = 1;
  m1.Settings.TimeoutMillis = 900;
  m1.Settings.Headers = {{"X-Key", "v"}};
  m1.Settings.Enabled = true;
  List<Endpoint> bases{m1, endpoint("m2", "https://m2.example/r/jre8/?k=v")};

  auto got = TreeFileEndpoints(bases, "lib/amd64/jli/libjli.so");
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 2u);
  const Endpoint& e = (*got)[0];
  EXPECT_EQ(e.URL, "https://m1.example/runtimes/jre8/lib/amd64/jli/libjli.so");
  EXPECT_EQ(e.ID, "m1/lib/amd64/jli/libjli.so");
  EXPECT_EQ(e.Role, "file");
  EXPECT_EQ(std::tie(e.Name, e.Settings.Priority, e.Settings.Tier, e.Settings.TimeoutMillis,
                     e.Settings.Headers, e.Settings.Enabled),
            std::tie(m1.Name, m1.Settings.Priority, m1.Settings.Tier, m1.Settings.TimeoutMillis,
                     m1.Settings.Headers, m1.Settings.Enabled));
  EXPECT_EQ((*got)[1].URL, "https://m2.example/r/jre8/lib/amd64/jli/libjli.so?k=v");
  EXPECT_EQ((*got)[1].ID, "m2/lib/amd64/jli/libjli.so");

  auto spaced = TreeFileEndpoints(bases, "legal/java base/ÄDDITIONAL LICENSE");
  ASSERT_THAT(spaced, IsOk());
  EXPECT_EQ((*spaced)[0].URL, "https://m1.example/runtimes/jre8/legal/java%20base/%C3%84DDITIONAL%20LICENSE");
}

TEST(TreeFileEndpointsTest, FilesLieBesideTheManifestOnEveryMirror) {
  auto bases = DeriveBaseURLs({endpoint("a", "https://a.example/runtimes/jre8/tree.json"),
                               endpoint("b", "http://127.0.0.1:8080/m/runtimes/jre8/tree.json")});
  ASSERT_THAT(bases, IsOk());

  auto got = TreeFileEndpoints(*bases, "bin/java");
  ASSERT_THAT(got, IsOk());
  EXPECT_THAT(urls(*got), ElementsAre("https://a.example/runtimes/jre8/bin/java",
                                      "http://127.0.0.1:8080/m/runtimes/jre8/bin/java"));
}

TEST(TreeFileEndpointsTest, UnparsableBaseFailsTheWholeList) {
  auto got =
      TreeFileEndpoints({endpoint("ok", "https://ok.example/jre"), endpoint("bad", "not a url")}, "bin/java");
  EXPECT_THAT(got, HasMessage(StartsWith(R"(parse "not a url": )")));
}

TEST(IsRuntimeExecutablePathTest, BinDirectoriesExeAndJava) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"bin/java", true},
      {"lib/amd64/jli/libjli.so", false},
      {"jre/BIN/keytool", true},
      {"Bin/jfr", true},
      {"tools/x.exe", true},
      {"X.EXE", true},
      {"java", true},
      {"lib/java", true},
      {"lib/java.security", false},
      {"lib/javafx/x", false},
      {"sbin/tool", false},
      {"binaries/tool", false},
      {"lib/bin", false},
      {"conf/security/java.policy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsRuntimeExecutablePath(c.path), c.want);
  }
}

TEST(RuntimeTreeTotalSizeTest, SumsPositiveSizesAndGivesZeroOnOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    std::vector<int64_t> sizes;
    int64_t want;
  } cases[] = {
      {"positive only counted", {10, -5, 0, 20}, 30},
      {"exactly the largest value", {kMax - 1, 1}, kMax},
      {"one past the largest value", {kMax - 1, 2}, 0},
      {"overflow after negatives", {-1, kMax, 1}, 0},
      {"no files", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::RuntimeTreeManifest m;
    for (int64_t size : c.sizes) {
      models::RuntimeTreeFile f;
      f.Path = "f";
      f.Size = size;
      m.Files.push_back(f);
    }
    EXPECT_EQ(RuntimeTreeTotalSize(m), c.want);
  }
}

}  // namespace
}  // namespace sources
