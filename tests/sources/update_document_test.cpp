// Acquiring the update document from real HTTP mirrors: order, refusals, the baseline's
// mirrors and guard, the cached copy, and the combined failure.
#include "sources/update_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/strings.h"
#include "downloader/errors.h"
#include "progress/reporter.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace sources {
namespace {

using testsupport::HasMessage;
using testsupport::HttpServer;
using testsupport::IsOk;
using testsupport::TempDir;

// Each mirror's base URL is its server's "/", so a fetch has to request exactly this path to be
// answered with a document. The same file name, joined to the mirror's ID, forms the endpoint name
// in logs and errors: "m1" becomes "m1-tovik-updater.json".
constexpr const char* kDocPath = "/tovik-updater.json";

// The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
// Equal arguments give equal bytes, which lets a test rebuild the text to compare it with the
// cache file. Version doubles as a marker that tells which mirror's document was accepted.
std::string document(const std::string& channel, int sequence, const std::string& version = "v1") {
  return R"({"schema": 1, "channel": ")" + channel + R"(", "version": ")" + version + R"(", "sequence": )" +
         std::to_string(sequence) +
         R"(, "launcher": {"sha256": "aa"}, "runtimes": [{"id": "jre", "os": "windows", "arch": "amd64"}]})";
}

// In both settings the lower number is asked first, and tier is compared before priority. The URL
// can be taken at once because a server is already listening when its constructor returns.
models::BaseEndpoint mirror(const std::string& id, const HttpServer& server, int32_t priority = 0,
                            int32_t tier = 0) {
  models::BaseEndpoint base;
  base.ID = id;
  base.BaseURL = server.url("/");
  base.Settings.Priority = priority;
  base.Settings.Tier = tier;
  return base;
}

models::BaseEndpoint disabled(models::BaseEndpoint base) {
  base.Settings.Enabled = false;
  return base;
}

// A baseline of the requested channel whose own mirrors are exactly the ones given.
std::optional<config::VerifiedUpdate> baselineOf(int64_t sequence,
                                                 models::List<models::BaseEndpoint> mirrors = {}) {
  config::VerifiedUpdate baseline;
  baseline.Config = config::DefaultConfig();
  baseline.Config.Manifest.Channel = "stable";
  baseline.Config.Manifest.Sequence = sequence;
  // Replaces whatever endpoints DefaultConfig lists, so that only the test's own servers can be
  // asked on behalf of the baseline.
  baseline.Config.BaseEndpoints = std::move(mirrors);
  return baseline;
}

// The logged messages without their date and time prefix.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  // Splitting leaves an empty piece after a final newline, which is dropped here. A line of 20
  // characters or fewer is kept whole rather than cut to nothing, so it still shows up in a failed
  // comparison.
  for (const std::string& line : base::Split(text, '\n'))
    if (!line.empty()) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

// GoogleTest builds a new fixture for each test, so the directory, log, configuration and request
// counters start fresh there. Inside one test they persist, and tests that loop over cases must
// reset them or measure differences.
class UpdateDocumentTest : public ::testing::Test {
 protected:
  UpdateDocumentTest()
      : layout(paths::NewLayout(dir.path())),
        client(downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(30),
                                           progress::NewNoopReporter())) {
    ::mkdir(layout.UpdaterDir.c_str(), 0755);
    local = config::DefaultConfig();
    local.Manifest.Channel = "stable";
    // Without this the default endpoints would be asked alongside, or instead of, the local
    // servers.
    local.BaseEndpoints = {};
  }

  // Reads local and layout at the time of the call, so a test changes those members first and then
  // fetches. Leaving out the baseline also leaves out the check against an older sequence.
  base::Result<config::Config> fetch(const std::optional<config::VerifiedUpdate>& baseline = std::nullopt,
                                     const base::Context& ctx = base::Context::Background()) {
    return FetchUpdateDocument(
        ctx, log.logger, client, layout,
        {.local = local, .baseline = baseline, .trust = trust, .connectingText = "connecting"});
  }

  std::vector<std::string> logged() const { return messages(*log.text); }

  // Must stay ahead of layout: members are initialised in declaration order, and layout is
  // computed from the directory's path. It is also destroyed after the members below it.
  TempDir dir;
  paths::Layout layout;
  base::CapturingLogger log;
  downloader::Client client;
  config::Config local;
  RootOfTrust trust{std::nullopt, ""};
  std::array<HttpServer, 3> servers;
};

TEST_F(UpdateDocumentTest, FirstAcceptableMirrorInCanonicalOrderWins) {
  // Listed tier 1 first; tier 0 is still asked first, and alone, although tier 1 is newer.
  servers[0].serve(kDocPath, document("stable", 50, "tier1"));
  servers[1].serve(kDocPath, document("stable", 3, "tier0"));
  // "early" has the worse priority, 9 against 0, and still goes first because of its tier. That it
  // wins with sequence 3 against 50 shows that mirrors are not compared for the newest document.
  local.BaseEndpoints = {mirror("late", servers[0], 0, 1), mirror("early", servers[1], 9, 0)};

  auto doc = fetch();
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->Manifest.Version, "tier0");
  EXPECT_EQ(doc->Manifest.Sequence, 3) << "without a baseline any sequence is accepted";
  EXPECT_EQ(servers[1].requests(kDocPath), 1);
  EXPECT_EQ(servers[0].requests(kDocPath), 0);
  EXPECT_EQ(logged(), std::vector<std::string>{"config loaded from early-tovik-updater.json"});
}

// Only a strictly lower sequence is refused: 11 < 12 sends the search on to m2, whose 12 passes.
// If equality were refused too, an up-to-date installation would find no acceptable document on
// mirrors that serve its own sequence.
TEST_F(UpdateDocumentTest, BaselineRefusesOlderSequenceAndAcceptsEqual) {
  servers[0].serve(kDocPath, document("stable", 11, "old"));
  servers[1].serve(kDocPath, document("stable", 12, "same"));
  local.BaseEndpoints = {mirror("m1", servers[0], 0), mirror("m2", servers[1], 1)};

  auto doc = fetch(baselineOf(12));
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->Manifest.Version, "same");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "config endpoint m1-tovik-updater.json rejected: remote config sequence 11 is older "
                "than local sequence 12",
                "config loaded from m2-tovik-updater.json"}));
  EXPECT_EQ(testsupport::read_file(layout.ConfigCacheFile), document("stable", 12, "same"))
      << "only the accepted document is cached";
}

// The cases end at three stages, each with its own log wording: a failed download is
// "unavailable", a document that does not validate is "invalid", and a valid one for another
// channel is "rejected". In download failures the endpoint name appears twice in the error,
// because the downloader's message already starts with it and the combined error puts it in front
// again.
TEST_F(UpdateDocumentTest, RefusedDocumentsAreLoggedRecordedAndNotCached) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    int64_t limit;  // max_document_bytes
    std::string line;
    std::string error;
  };
  // Acceptable in every other respect, so that only the 64-byte limit can refuse it.
  const std::string big = document("stable", 5);
  const Case cases[] = {
      {"missing", "", 404, 0,
       "config endpoint m1-tovik-updater.json unavailable: m1-tovik-updater.json: attempt 1/3: HTTP 404",
       "m1-tovik-updater.json: m1-tovik-updater.json: attempt 1/3: HTTP 404"},
      {"over the size limit", big, 200, 64,
       "config endpoint m1-tovik-updater.json unavailable: m1-tovik-updater.json: attempt 1/3: response "
       "exceeds 64 bytes",
       "m1-tovik-updater.json: m1-tovik-updater.json: attempt 1/3: response exceeds 64 bytes"},
      {"invalid document", R"({"channel": "stable", "version": "v"})", 200, 0,
       "config endpoint m1-tovik-updater.json returned an invalid document: config schema is required",
       "m1-tovik-updater.json: invalid config: config schema is required"},
      {"channel compared byte for byte", document("Stable", 5), 200, 0,
       R"(config endpoint m1-tovik-updater.json rejected: remote config channel "Stable" does not match requested channel "stable")",
       R"(m1-tovik-updater.json: remote config channel "Stable" does not match requested channel "stable")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // logged() returns everything captured so far, so the previous case's line would otherwise be
    // compared again.
    log.text->clear();
    // A new server for each case starts its counters at zero, which is why the request count below
    // can be compared with 1 directly.
    HttpServer server;
    server.serve(kDocPath, c.body, c.status);
    local.BaseEndpoints = {mirror("m1", server)};
    // The limit has to be set back for cases that give 0, since local outlives the iteration. If
    // the 64 of the second case stayed, the "Stable" document would fail on its size and never
    // reach the channel check.
    local.MaxDocumentBytes = c.limit > 0 ? c.limit : 2097152;

    auto doc = fetch();
    ASSERT_THAT(doc, HasMessage(c.error));
    EXPECT_EQ(logged(), std::vector<std::string>{c.line});
    EXPECT_EQ(server.requests(kDocPath), 1) << "none of these is worth another attempt";
    EXPECT_FALSE(testsupport::exists(layout.ConfigCacheFile));
    // Even a single mirror's failure arrives as the combined error, and its endpoint carries the
    // joined name, not the bare "m1".
    auto* all = base::Find<downloader::AllEndpointsFailedError>(doc.error());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->LastEndpoint.ID, "m1-tovik-updater.json");
  }
}

TEST_F(UpdateDocumentTest, AllMirrorsFailingGivesOneLinePerMirrorInOrder) {
  servers[0].serve(kDocPath, "", 404);
  servers[1].serve(kDocPath, "{not json");
  // With no baseline any sequence would do, so the channel alone refuses this document.
  servers[2].serve(kDocPath, document("beta", 40));
  // Listed out of order: the lines follow the order in which the mirrors were tried.
  local.BaseEndpoints = {mirror("m3", servers[2], 2), mirror("m1", servers[0], 0),
                         mirror("m2", servers[1], 1)};

  auto doc = fetch();
  ASSERT_FALSE(doc.has_value());
  // Counts on each mirror's failure being one line, the JSON parser's message included.
  std::vector<std::string> lines = base::Split(doc.error().Message(), '\n');
  ASSERT_EQ(lines.size(), 3u) << doc.error().Message();
  EXPECT_EQ(lines[0], "m1-tovik-updater.json: m1-tovik-updater.json: attempt 1/3: HTTP 404");
  EXPECT_TRUE(lines[1].starts_with("m2-tovik-updater.json: invalid config: ")) << lines[1];
  EXPECT_EQ(
      lines[2],
      R"(m3-tovik-updater.json: remote config channel "beta" does not match requested channel "stable")");

  std::vector<std::string> logs = logged();
  ASSERT_EQ(logs.size(), 3u) << *log.text;
  EXPECT_TRUE(logs[0].starts_with("config endpoint m1-tovik-updater.json unavailable: ")) << logs[0];
  EXPECT_TRUE(logs[1].starts_with("config endpoint m2-tovik-updater.json returned an invalid document: "))
      << logs[1];
  EXPECT_TRUE(logs[2].starts_with("config endpoint m3-tovik-updater.json rejected: ")) << logs[2];

  auto* all = base::Find<downloader::AllEndpointsFailedError>(doc.error());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->LastEndpoint.ID, "m3-tovik-updater.json");
  ASSERT_TRUE(all->LastError.has_value());
  // LastError carries the endpoint name itself, as it equals the whole third line and not just the
  // part after the prefix.
  EXPECT_EQ(all->LastError->Message(), lines[2]);
  // The 404 came from m1, the first mirror tried, so it can be found only if the combined error
  // keeps more than LastError.
  auto* status = base::Find<downloader::HttpStatusError>(doc.error());
  ASSERT_NE(status, nullptr) << "every mirror's failure stays reachable for kind tests";
  EXPECT_EQ(status->statusCode, 404);
}

// Having nothing to ask is a different failure from having asked in vain: the error is not an
// AllEndpointsFailedError and nothing is logged, so callers can tell the two apart by type.
TEST_F(UpdateDocumentTest, MirrorsWithoutAnEnabledEndpointFailAtOnce) {
  local.BaseEndpoints = {disabled(mirror("m1", servers[0]))};
  auto doc = fetch();
  ASSERT_THAT(doc, HasMessage("no config endpoints available"));
  EXPECT_EQ(base::Find<downloader::AllEndpointsFailedError>(doc.error()), nullptr);
  EXPECT_EQ(*log.text, "");
  EXPECT_EQ(servers[0].totalRequests(), 0);
}

// Cancelling does not cut the list short: m2 still gets its own error line and log entry after m1
// has failed. Both servers hold acceptable documents, so the ended context is the only possible
// cause.
TEST_F(UpdateDocumentTest, EndedContextFailsEveryMirrorWithoutRequests) {
  servers[0].serve(kDocPath, document("stable", 1));
  servers[1].serve(kDocPath, document("stable", 1));
  local.BaseEndpoints = {mirror("m1", servers[0], 0), mirror("m2", servers[1], 1)};
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();

  auto doc = fetch(std::nullopt, ctx);
  EXPECT_THAT(doc, HasMessage("m1-tovik-updater.json: m1-tovik-updater.json: context canceled\n"
                              "m2-tovik-updater.json: m2-tovik-updater.json: context canceled"));
  EXPECT_EQ(logged().size(), 2u) << *log.text;
  EXPECT_EQ(servers[0].totalRequests() + servers[1].totalRequests(), 0);
}

// The configuration's "disabled" outweighs the baseline's "enabled" for the same mirror: m1 would
// sort first with priority 0 but is skipped, so m2 answers. A mirror known only to the baseline is
// merged by the usual order, so m1 comes before the configured m2 with priority 5.
TEST_F(UpdateDocumentTest, BaselineMirrorsAreAskedUnlessTheConfigurationDisablesThem) {
  struct Case {
    const char* name;
    models::List<models::BaseEndpoint> configured;
    models::List<models::BaseEndpoint> fromBaseline;
    std::string want;         // version of the accepted document
    int firstMirrorRequests;  // requests to servers[0], which sorts first
  };
  servers[0].serve(kDocPath, document("stable", 20, "first"));
  servers[1].serve(kDocPath, document("stable", 20, "second"));
  const Case cases[] = {
      {"disabled here, enabled in the baseline",
       {disabled(mirror("m1", servers[0], 0)), mirror("m2", servers[1], 5)},
       {mirror("m1", servers[0], 0)},
       "second",
       0},
      {"listed only in the baseline, asked in canonical order",
       {mirror("m2", servers[1], 5)},
       {mirror("m1", servers[0], 0)},
       "first",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The servers are shared by all cases and their counters only grow, so each case checks the
    // increase. A case added after the second would start from 1.
    int before = servers[0].requests(kDocPath);
    local.BaseEndpoints = c.configured;
    auto doc = fetch(baselineOf(1, c.fromBaseline));
    ASSERT_THAT(doc, IsOk());
    EXPECT_EQ(doc->Manifest.Version, c.want);
    EXPECT_EQ(servers[0].requests(kDocPath) - before, c.firstMirrorRequests);
  }
}

TEST_F(UpdateDocumentTest, CachedCopyHoldsTheExactBytesServed) {
  // The leading newline, uneven spacing, additional publisher_note field and trailing blanks would
  // not all survive if the cache were written from the parsed configuration.
  const std::string served =
      "\n  {\"schema\":1,   \"channel\": \"stable\",\"version\":\"v9\", \"sequence\": 9,\n"
      "   \"publisher_note\": {\"kept\": [1, 2]},\n"
      "   \"launcher\": {\"sha256\": \"aa\"}, \"runtimes\": [{\"os\": \"windows\"}]}  \n";
  servers[0].serve(kDocPath, served);
  local.BaseEndpoints = {mirror("m1", servers[0])};
  // An older copy already in place makes the fetch replace a file instead of merely creating one.
  testsupport::write_file(layout.ConfigCacheFile, document("stable", 1));

  auto doc = fetch();
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->Manifest.Version, "v9");
  EXPECT_EQ(testsupport::read_file(layout.ConfigCacheFile), served);
  struct stat st{};
  ASSERT_EQ(::stat(layout.ConfigCacheFile.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(UpdateDocumentTest, DocumentIsReturnedWhenItCannotBeCached) {
  servers[0].serve(kDocPath, document("stable", 4, "uncached"));
  local.BaseEndpoints = {mirror("m1", servers[0])};
  // A path below a regular file cannot be created by any user, root included, whereas a read-only
  // directory would not stop root.
  testsupport::write_file(dir.join("blocker"), "a file where a directory should be");
  layout.ConfigCacheFile = dir.join("blocker/tovik-updater.json");

  auto doc = fetch();
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->Manifest.Version, "uncached");
  std::vector<std::string> logs = logged();
  ASSERT_EQ(logs.size(), 2u) << *log.text;
  // The document is reported as loaded before caching is tried, and the caching error ends up only
  // in the log.
  EXPECT_EQ(logs[0], "config loaded from m1-tovik-updater.json");
  EXPECT_TRUE(logs[1].starts_with("could not cache config: ")) << logs[1];
  EXPECT_NE(logs[1].find(dir.join("blocker")), std::string::npos) << logs[1];
}

}  // namespace
}  // namespace sources
