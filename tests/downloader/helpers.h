// Shared pieces of the downloader tests: endpoints, digests, a reporter that records what it
// was told, and environment overrides.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/records.h"
#include "progress/reporter.h"
#include "support/digest.h"
#include "support/scoped.h"

namespace downloader::testing {

using testsupport::ScopedEnv;

inline models::Endpoint endpoint(std::string id, std::string url, int tier = 0, int priority = 0) {
  models::Endpoint e;
  e.ID = std::move(id);
  e.URL = std::move(url);
  e.Settings.Tier = tier;
  e.Settings.Priority = priority;
  return e;
}

using testsupport::sha256Hex;

struct ReportEvent {
  enum Kind { indeterminate, progress } kind;
  std::string text;
  int64_t completed = 0;
  int64_t total = 0;
};

class RecordingReporter final : public progress::Reporter {
 public:
  void Close() override {}
  std::string Failure(const std::string&, const std::string&, const std::vector<progress::Link>&) override {
    return "";
  }
  void Indeterminate(const std::string& status) override {
    std::lock_guard lock(mu_);
    events_.push_back({ReportEvent::indeterminate, status, 0, 0});
  }
  void Progress(const std::string& status, int64_t completed, int64_t total) override {
    std::lock_guard lock(mu_);
    events_.push_back({ReportEvent::progress, status, completed, total});
  }
  void Start() override {}
  void Status(const std::string&) override {}

  std::vector<ReportEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> indeterminateTexts() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.kind == ReportEvent::indeterminate) out.push_back(e.text);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ReportEvent> events_;
};

}  // namespace downloader::testing
