// The built program fetching its update document from local mirrors: which mirrors it asks
// and in what order, which documents it refuses, what it logs and what it caches. The served
// documents name only a Windows runtime, so every run that accepts one ends on the failure
// path with "no runtime for linux/<arch>" before anything is downloaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/mirrors.h"

namespace {

using namespace mirrortest;

// Starts the built updater against local servers and judges it by what it leaves behind: the exit
// code, the final error, the acquisition lines in its error output, the cache file and the
// requests each server counted. A test first sets the replies on servers[], then calls run() with
// one record per mirror: id, server, priority, tier and an enabled flag. The third argument of
// document() tells apart documents that agree in channel and sequence, so a cache check can show
// which one was accepted.
class AcquisitionTest : public MirrorProgramTest {};

TEST_F(AcquisitionTest, LowerTierIsAskedFirstAndAlone) {
  // Both other orderings point the wrong way here. "late" has the better priority (0 against 9)
  // and the newer document (50 against 3), so only its tier, 1 against 0, can put it second.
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
  // The baseline must be on disk before the run. With 12 cached, 11 is refused and 12 is accepted,
  // so the refusal applies to strictly older documents only.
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
  // The cached and the served document share sequence 12, so the label "equal" proves that the
  // file was rewritten and not just left alone.
  EXPECT_EQ(testsupport::read_file(cacheFile()), document("stable", 12, "equal"));
}

TEST_F(AcquisitionTest, DocumentOfAnotherChannelIsRefused) {
  // The refused document has the higher sequence, 30 against 2, so its channel is the only ground
  // for refusing it.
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
  // One mirror for each kind of failure: an HTTP error, JSON without a schema, and a complete
  // document of the wrong channel. The log words them differently: unavailable, invalid document,
  // rejected.
  servers[0].serve(kDocPath, "", 404);
  servers[1].serve(kDocPath, R"({"channel": "stable", "version": "v"})");
  servers[2].serve(kDocPath, document("beta", 30));

  // Listed out of order: the mirrors are tried, and reported, by priority.
  auto r = run({{"m3", &servers[2], 2}, {"m1", &servers[0], 0}, {"m2", &servers[1], 1}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The id of m1 appears twice because the download error already carries the document's name and
  // the summary puts it in front again.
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
  // Uneven spacing, an unknown key and trailing blanks would not survive parsing and writing the
  // JSON again, so equality below means that the received bytes themselves were stored.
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
  // Both documents are newer than the cached sequence 1. Were m1 enabled, its priority 0 would put
  // it ahead of m2 with 5, and its document would be accepted.
  servers[0].serve(kDocPath, document("stable", 20, "disabled"));
  servers[1].serve(kDocPath, document("stable", 20, "enabled"));

  auto r = run({{"m1", &servers[0], 0, 0, false}, {"m2", &servers[1], 5}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(finalError(r.err), kNoRuntime) << r.err;
  EXPECT_EQ(acquisitionLog(r.err), std::vector<std::string>{"config loaded from m2-tovik-updater.json"});
  EXPECT_EQ(servers[0].totalRequests(), 0);
}

}  // namespace
