// Test helpers for runtime installation: digests, archives, and runtime listings served by
// the test mirror.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/records.h"
#include "support/archives.h"
#include "support/digest.h"
#include "support/http_server.h"

namespace runtimetest {

using testsupport::sha256Hex;

using testsupport::ArchiveEntry;
using testsupport::ArchiveFormat;
using testsupport::archiveOf;

// A file of a runtime tree and the bytes the mirror serves for it.
struct TreeFile {
  std::string path;
  std::string data;
  bool executable = false;
};

// The listing of files: schema 1, each file's real size and digest.
inline nlohmann::json treeListing(const std::vector<TreeFile>& files) {
  nlohmann::json listing = {
      {"schema", 1}, {"generated_at", "2024-05-01T10:00:00Z"}, {"files", nlohmann::json::array()}};
  for (const TreeFile& f : files) {
    nlohmann::json entry = {{"path", f.path}, {"size", f.data.size()}, {"sha256", sha256Hex(f.data)}};
    if (f.executable) entry["executable"] = true;
    listing["files"].push_back(entry);
  }
  return listing;
}

// Serves body at path and describes it as a document file with that one mirror address.
inline models::FileSpec serveFile(testsupport::HttpServer& server, const std::string& path,
                                  const std::string& body, const std::string& id = "m1") {
  server.serve(path, body);
  models::FileSpec file;
  file.Name = path.substr(path.rfind('/') + 1);
  file.Size = static_cast<int64_t>(body.size());
  file.SHA256 = sha256Hex(body);
  models::Endpoint endpoint;
  endpoint.ID = id;
  endpoint.URL = server.url(path);
  file.URLs.push_back(endpoint);
  return file;
}

// The Java 8 runtime for linux/386 that the tests install, of the given archive type and
// served as file.
inline models::RuntimeSpec jre8Runtime(const std::string& archiveType, models::FileSpec file) {
  models::RuntimeSpec runtime;
  runtime.ID = "jre8-linux-386";
  runtime.OS = "linux";
  runtime.Arch = "386";
  runtime.Vendor = "Temurin";
  runtime.Version = "8u392";
  runtime.TargetDir = "jre8";
  runtime.ArchiveType = archiveType;
  runtime.File = std::move(file);
  return runtime;
}

// A tree runtime whose listing is served at dir + "/tree.json" and whose files are served
// below dir; no base_urls, so the files' addresses come from the listing's.
inline models::RuntimeSpec publishTree(testsupport::HttpServer& server, const std::string& dir,
                                       const std::vector<TreeFile>& files, const nlohmann::json& listing) {
  for (const TreeFile& f : files) server.serve(dir + "/" + f.path, f.data);
  return jre8Runtime("tree", serveFile(server, dir + "/tree.json", listing.dump()));
}

inline models::RuntimeSpec publishTree(testsupport::HttpServer& server, const std::string& dir,
                                       const std::vector<TreeFile>& files) {
  return publishTree(server, dir, files, treeListing(files));
}

}  // namespace runtimetest
