// Test helpers for runtime installation: digests, archives built with libarchive's writer, a
// reporter that records what the downloads show, and runtime listings served by the test
// mirror.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/records.h"
#include "progress/reporter.h"
#include "support/digest.h"
#include "support/http_server.h"

namespace runtimetest {

using testsupport::sha256Hex;

struct ArchiveEntry {
  std::string path;
  std::string data;
  unsigned mode = 0644;
};

enum class ArchiveFormat { TarGz, Zip };

// The entries as a gzip tar (pax form) or a zip, written by libarchive.
inline std::string archiveOf(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  if (format == ArchiveFormat::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
  }
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// One status a download sent: Progress calls carry their numbers, Indeterminate ones do not.
struct Shown {
  std::string status;
  std::optional<int64_t> completed, total;
};

class RecordingReporter final : public progress::Reporter {
 public:
  void Close() override {}
  std::string Failure(const std::string&, const std::string&, const std::vector<progress::Link>&) override {
    return "";
  }
  void Indeterminate(const std::string& status) override { add({status, std::nullopt, std::nullopt}); }
  void Progress(const std::string& status, int64_t completed, int64_t total) override {
    add({status, completed, total});
  }
  void Start() override {}
  void Status(const std::string& status) override { add({status, std::nullopt, std::nullopt}); }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void add(Shown s) {
    std::lock_guard lock(mu_);
    shown_.push_back(std::move(s));
  }
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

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
