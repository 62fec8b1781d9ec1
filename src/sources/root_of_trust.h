// The root of trust of one run and the rotations that mirrors publish.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "downloader/downloader.h"
#include "models/records.h"
#include "trust/root.h"

namespace sources {

// Starts as the root the run trusts (or none) and moves on only along a verified chain: root
// N+1 replaces root N when it is signed by both. Each accepted root is saved.
class RootOfTrust {
 public:
  // Accepted root steps in one run, whatever the mirrors publish.
  static constexpr int kMaxSteps = 16;

  RootOfTrust(std::optional<trust::Root> start, std::string savedFile)
      : root_(std::move(start)), savedFile_(std::move(savedFile)) {}

  const std::optional<trust::Root>& current() const { return root_; }

  // Asks mirror for "root/<N+1>.json" of the current root N and its ".sig", then for the
  // next one, until an answer 404 (or kMaxSteps accepted roots in this run). Every root
  // that CheckNextRoot accepts becomes current and is written to the saved file (a write
  // failure is logged). Errors, which make the mirror fail: a transfer failure, "root N:
  // <reason>" for a root that is refused. Without a root nothing is asked.
  base::Result<void> followRotation(const base::Context& ctx, base::Logger& log,
                                    const downloader::Client& client, const models::BaseEndpoint& mirror,
                                    int64_t limit, const std::string& text);

 private:
  std::optional<trust::Root> root_;
  std::string savedFile_;
  int steps_ = 0;
};

}  // namespace sources
