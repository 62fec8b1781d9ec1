// The built program fetching its update document from local mirrors: which mirrors it asks
// and in what order, which documents it refuses, what it logs and what it caches. The served
// documents name only a Windows runtime, so every run that accepts one ends on the failure
// path with "no runtime for linux/386" before anything is downloaded.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

using testsupport::HttpServer;
using testsupport::ProgramEnv;
using testsupport::ProgramRun;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::updater_binary;

constexpr const char* kDocPath = "/tovik-updater.json";
const std::string kNoRuntime = "Quellmarch updater failed: no runtime for linux/386\n";

// An update document without mirrors of its own, so that nothing beyond the test servers is
// ever asked.
std::string document(const std::string& channel, int sequence, const std::string& version = "v1") {
  return R"({"schema": 1, "channel": ")" + channel + R"(", "version": ")" + version + R"(", "sequence": )" +
         std::to_string(sequence) +
         R"(, "launcher": {"sha256": "aa"}, "runtimes": [{"id": "jre", "os": "windows", "arch": "amd64"}],)"
         R"( "base_endpoints": []})";
}

struct Mirror {
  std::string id;
  const HttpServer* server;
  int priority = 0;
  int tier = 0;
  bool enabled = true;
};

std::string baseEndpoints(const std::vector<Mirror>& mirrors) {
  std::string out = "[";
  for (const Mirror& m : mirrors) {
    if (out.size() > 1) out += ", ";
    out += R"({"id": ")" + m.id + R"(", "base_url": ")" + m.server->url("/") + R"(", "priority": )" +
           std::to_string(m.priority) + R"(, "tier": )" + std::to_string(m.tier) +
           (m.enabled ? "" : R"(, "enabled": false)") + "}";
  }
  return out + "]";
}

class AcquisitionTest : public ::testing::Test {
 protected:
  AcquisitionTest() {
    env.vars["HOME"] = dir.join("home");
    env.vars["XDG_DATA_HOME"] = dir.join("data");
    env.vars["DISPLAY"] = std::nullopt;
    env.vars["WAYLAND_DISPLAY"] = std::nullopt;
  }

  // Runs the program with a configuration that names exactly these mirrors.
  ProgramRun run(const std::vector<Mirror>& mirrors) {
    testsupport::write_file(
        dir.join("config.json"),
        R"({"request_timeout_millis": 2000, "global_timeout_seconds": 60, "base_endpoints": )" +
            baseEndpoints(mirrors) + "}");
    return run_program(updater_binary(), {"-config", dir.join("config.json")}, env);
  }

  std::string cacheFile() const { return dir.join("data/Quellmarch/updater/tovik-updater.json"); }

  TempDir dir;
  ProgramEnv env;
  std::array<HttpServer, 3> servers;
};

// The log messages on standard error, without their date and time prefix.
std::vector<std::string> logMessages(const std::string& err) {
  static const std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::smatch m;
    std::string text = err.substr(start, end - start);
    if (std::regex_match(text, m, line)) out.push_back(m[1]);
    start = end + 1;
  }
  return out;
}

// The log messages about fetching the update document, in order.
std::vector<std::string> acquisitionLog(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& m : logMessages(err))
    if (m.starts_with("config endpoint ") || m.starts_with("config loaded from ")) out.push_back(m);
  return out;
}

// What the program printed last, from the final "Quellmarch updater failed: " on.
std::string finalError(const std::string& err) {
  size_t pos = err.rfind("Quellmarch updater failed: ");
  return pos == std::string::npos ? "" : err.substr(pos);
}

TEST_F(AcquisitionTest, LowerTierIsAskedFirstAndAlone) {
  servers[0].serve(kDocPath, document("stable", 50, "tier1"));
  servers[1].serve(kDocPath, document("stable", 3, "tier0"));

  auto r = run({{"late", &servers[0], 0, 1}, {"early", &servers[1], 9, 0}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from early-tovik-updater.json"});
  EXPECT_EQ(servers[1].requests(kDocPath), 1);
  EXPECT_EQ(servers[0].requests(kDocPath), 0) << "a later mirror is not asked, whatever its sequence";
}

TEST_F(AcquisitionTest, CachedBaselineRefusesOlderDocumentAndAcceptsEqual) {
  testsupport::write_file(cacheFile(), document("stable", 12, "cached"));
  servers[0].serve(kDocPath, document("stable", 11, "older"));
  servers[1].serve(kDocPath, document("stable", 12, "equal"));

  auto r = run({{"m1", &servers[0], 0}, {"m2", &servers[1], 1}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(
      acquisitionLog(r.err),
      (std::vector<std::string>{
          "config endpoint m1-tovik-updater.json rejected: remote config sequence 11 is older than local "
          "sequence 12",
          "config loaded from m2-tovik-updater.json"}));
  EXPECT_EQ(testsupport::read_file(cacheFile()), document("stable", 12, "equal"));
}

TEST_F(AcquisitionTest, DocumentOfAnotherChannelIsRefused) {
  servers[0].serve(kDocPath, document("beta", 30));
  servers[1].serve(kDocPath, document("stable", 2));

  auto r = run({{"m1", &servers[0], 0}, {"m2", &servers[1], 1}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(
      acquisitionLog(r.err),
      (std::vector<std::string>{
          R"(config endpoint m1-tovik-updater.json rejected: remote config channel "beta" does not match requested channel "stable")",
          "config loaded from m2-tovik-updater.json"}));
  EXPECT_EQ(testsupport::read_file(cacheFile()), document("stable", 2));
}

TEST_F(AcquisitionTest, EveryMirrorFailingGivesOneLinePerMirrorInOrder) {
  servers[0].serve(kDocPath, "", 404);
  servers[1].serve(kDocPath, R"({"channel": "stable", "version": "v"})");
  servers[2].serve(kDocPath, document("beta", 30));

  // Listed out of order: the mirrors are tried, and reported, by priority.
  auto r = run({{"m3", &servers[2], 2}, {"m1", &servers[0], 0}, {"m2", &servers[1], 1}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(
      finalError(r.err),
      "Quellmarch updater failed: connect to update endpoints: "
      "m1-tovik-updater.json: m1-tovik-updater.json: attempt 1/3: HTTP 404\n"
      "m2-tovik-updater.json: invalid config: config schema is required\n"
      "m3-tovik-updater.json: remote config channel \"beta\" does not match requested channel \"stable\"\n")
      << r.err;
  EXPECT_EQ(
      acquisitionLog(r.err),
      (std::vector<std::string>{
          "config endpoint m1-tovik-updater.json unavailable: m1-tovik-updater.json: attempt 1/3: HTTP 404",
          "config endpoint m2-tovik-updater.json returned an invalid document: config schema is required",
          R"(config endpoint m3-tovik-updater.json rejected: remote config channel "beta" does not match requested channel "stable")"}));
  EXPECT_FALSE(testsupport::exists(cacheFile())) << "a refused document is never cached";
}

TEST_F(AcquisitionTest, CachedFileHoldsTheExactBytesServed) {
  const std::string served =
      "\n  {\"schema\":1,   \"channel\": \"stable\",\"version\":\"v9\", \"sequence\": 9,\n"
      "   \"publisher_note\": {\"kept\": [1, 2]}, \"base_endpoints\": [],\n"
      "   \"launcher\": {\"sha256\": \"aa\"}, \"runtimes\": [{\"os\": \"windows\"}]}  \n";
  servers[0].serve(kDocPath, served);

  auto r = run({{"m1", &servers[0]}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(testsupport::read_file(cacheFile()), served);
}

TEST_F(AcquisitionTest, MirrorDisabledInTheConfigurationIsNeverAsked) {
  // The cached baseline enables m1 (same base URL, no headers); the configuration's record wins.
  testsupport::write_file(
      cacheFile(), R"({"schema": 1, "channel": "stable", "version": "cached", "sequence": 1,)"
                   R"( "launcher": {"sha256": "aa"}, "runtimes": [{"os": "windows"}], "base_endpoints": )" +
                       baseEndpoints({{"m1", &servers[0], 0}}) + "}");
  servers[0].serve(kDocPath, document("stable", 20, "disabled"));
  servers[1].serve(kDocPath, document("stable", 20, "enabled"));

  auto r = run({{"m1", &servers[0], 0, 0, false}, {"m2", &servers[1], 5}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from m2-tovik-updater.json"});
  EXPECT_EQ(servers[0].totalRequests(), 0);
}

}  // namespace
