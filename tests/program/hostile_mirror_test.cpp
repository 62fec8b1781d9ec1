// The built program against a mirror that serves what it should not: bytes after the
// document, paths that try to leave the mirror's base, line breaks meant for the log.
// Nothing of it may be accepted, requested or shown raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/mirrors.h"

namespace {

using namespace mirrortest;

class HostileMirrorTest : public MirrorProgramTest {};

// A document offering this platform's runtime as a zip at remotePath.
std::string documentWithRuntimeAt(const std::string& remotePath) {
  return R"({"schema": 1, "channel": "stable", "version": "v1", "sequence": 1, "base_endpoints": [],)"
         R"( "launcher": {"sha256": "aa"}, "runtimes": [{"id": "jre", "os": "linux", "arch": ")" +
         kProgramArch +
         R"(",)"
         R"( "target_dir": "jre", "archive_type": "zip", "file": {"remote_path": ")" +
         remotePath + R"(", "size": 10, "sha256": ")" + std::string(64, 'a') + R"("}}]})";
}

TEST_F(HostileMirrorTest, BytesAfterTheDocumentMakeItInvalid) {
  servers[0].serve(kDocPath, document("stable", 3) + std::string(1, '\0') + "not JSON");
  auto r = run({{"m1", &servers[0]}});
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> log = acquisitionLog(r.err);
  ASSERT_EQ(log.size(), 1u) << r.err;
  EXPECT_TRUE(
      log[0].starts_with("config endpoint m1-tovik-updater.json returned an invalid document: parse error"))
      << log[0];
  EXPECT_FALSE(testsupport::exists(cacheFile()));

  // The same in the local configuration file.
  testsupport::write_file(dir.join("nul.json"), std::string(R"({"channel": "stable"})") + '\0' + "x");
  auto local = run_program(updater_binary(), {"-config", dir.join("nul.json"), "-print-paths"}, env);
  EXPECT_NE(local.exit_code, 0);
  EXPECT_NE(local.err.find("syntax error"), std::string::npos) << local.err;
}

TEST_F(HostileMirrorTest, PathsThatLeaveTheMirrorAreNeverRequestedOrShownRaw) {
  struct Case {
    const char* name;
    std::string remotePath;
    int requests;  // the document's included
    std::string failure;
  };
  for (const Case& c : std::vector<Case>{
           {"escaped dot segments", "%2e%2e/%2e%2e/evil.zip", 1, "no file URLs available"},
           {"an escaped slash", "runtimes%2f..%2fevil.zip", 1, "no file URLs available"},
           // Inside the base, so asked for (and not found), its line break encoded.
           {"a line break", "runtimes/a\\r\\n2026/01/01 00:00:00 forged.zip", 2,
            R"(m1-"runtimes-a\r\n2026-01-01 00:00:00 forged.zip": attempt 1/3: HTTP 404)"},
       }) {
    SCOPED_TRACE(c.name);
    HttpServer mirror;
    mirror.serve(kDocPath, documentWithRuntimeAt(c.remotePath));
    auto r = run({{"m1", &mirror}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(finalError(r.err).find("prepare Java runtime: " + c.failure), std::string::npos) << r.err;
    EXPECT_EQ(mirror.totalRequests(), c.requests) << "nothing outside the base is asked";
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no raw line break from the document";
    EXPECT_EQ(r.err.find("\n2026/01/01 00:00:00 forged"), std::string::npos);
  }
}

}  // namespace
