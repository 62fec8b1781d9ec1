// The built program against local mirrors: documents to serve, the configuration that names
// the mirrors, and the parts of the program's output that the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace mirrortest {

using testsupport::HttpServer;
using testsupport::ProgramEnv;
using testsupport::ProgramRun;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::updater_binary;

inline constexpr const char* kDocPath = "/tovik-updater.json";
// The platform the built program selects runtimes for: the one of its machine code.
inline const std::string kProgramArch = testsupport::program_arch(updater_binary());
inline const std::string kNoRuntime =
    "Quellmarch updater failed: no runtime for linux/" + kProgramArch + "\n";

// An update document without mirrors of its own, so that nothing beyond the test servers is
// ever asked.
inline std::string document(const std::string& channel, int sequence, const std::string& version = "v1") {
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

inline std::string baseEndpoints(const std::vector<Mirror>& mirrors) {
  std::string out = "[";
  for (const Mirror& m : mirrors) {
    if (out.size() > 1) out += ", ";
    out += R"({"id": ")" + m.id + R"(", "base_url": ")" + m.server->url("/") + R"(", "priority": )" +
           std::to_string(m.priority) + R"(, "tier": )" + std::to_string(m.tier) +
           (m.enabled ? "" : R"(, "enabled": false)") + "}";
  }
  return out + "]";
}

class MirrorProgramTest : public ::testing::Test {
 protected:
  MirrorProgramTest() {
    env.vars["HOME"] = dir.join("home");
    env.vars["XDG_DATA_HOME"] = dir.join("data");
    env.vars["DISPLAY"] = std::nullopt;
    env.vars["WAYLAND_DISPLAY"] = std::nullopt;
  }

  // Runs the program with a configuration that names exactly these mirrors, and the further
  // configuration keys given (", "-separated members).
  ProgramRun run(const std::vector<Mirror>& mirrors, const std::string& moreKeys = "") {
    testsupport::write_file(
        dir.join("config.json"),
        R"({"request_timeout_millis": 2000, "global_timeout_seconds": 60, "base_endpoints": )" +
            baseEndpoints(mirrors) + (moreKeys.empty() ? "" : ", " + moreKeys) + "}");
    return run_program(updater_binary(), {"-config", dir.join("config.json")}, env);
  }

  std::string updaterFile(const std::string& name) const {
    return dir.join("data/Quellmarch/updater/" + name);
  }
  std::string cacheFile() const { return updaterFile("tovik-updater.json"); }

  TempDir dir;
  ProgramEnv env;
  std::array<HttpServer, 3> servers;
};

// The log messages on standard error, without their date and time prefix.
inline std::vector<std::string> logMessages(const std::string& err) {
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
inline std::vector<std::string> acquisitionLog(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& m : logMessages(err))
    if (m.starts_with("config endpoint ") || m.starts_with("config loaded from ")) out.push_back(m);
  return out;
}

// What the program printed last, from the final "Quellmarch updater failed: " on.
inline std::string finalError(const std::string& err) {
  size_t pos = err.rfind("Quellmarch updater failed: ");
  return pos == std::string::npos ? "" : err.substr(pos);
}

}  // namespace mirrortest
