// A progress reporter for tests that records every status it is shown and every failure
// dialog, answers the dialog with a scripted action, and lets a test wait for a status.
// Safe to call from any number of threads, as the real reporters are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "progress/reporter.h"

namespace testsupport {

// One status the reporter was shown: Progress calls carry their numbers, Indeterminate and
// Status calls do not.
struct Shown {
  enum class Kind { Indeterminate, Progress, Status };
  Kind kind;
  std::string status;
  std::optional<int64_t> completed, total;
};

// One failure dialog the reporter was asked to show.
struct FailureShown {
  std::string message;
  std::string details;
  std::vector<progress::Link> links;
};

class RecordingReporter final : public progress::Reporter {
 public:
  // answer: what Failure returns, as the chosen link's action.
  explicit RecordingReporter(std::string answer = "") : answer_(std::move(answer)) {}

  void Close() override {}
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<progress::Link>& links) override {
    std::lock_guard lock(mu_);
    failures_.push_back({message, details, links});
    return answer_;
  }
  void Indeterminate(const std::string& status) override {
    add({Shown::Kind::Indeterminate, status, std::nullopt, std::nullopt});
  }
  void Progress(const std::string& status, int64_t completed, int64_t total) override {
    add({Shown::Kind::Progress, status, completed, total});
  }
  void Start() override {}
  void Status(const std::string& status) override {
    add({Shown::Kind::Status, status, std::nullopt, std::nullopt});
  }

  // Every status shown, in order.
  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // The texts of every status shown, of any kind, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown()) out.push_back(s.status);
    return out;
  }
  // The texts of the Indeterminate calls, in order.
  std::vector<std::string> indeterminateTexts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown())
      if (s.kind == Shown::Kind::Indeterminate) out.push_back(s.status);
    return out;
  }
  // Every failure dialog asked for, in order.
  std::vector<FailureShown> failures() const {
    std::lock_guard lock(mu_);
    return failures_;
  }
  // The last failure dialog asked for; an empty one when there was none.
  FailureShown lastFailure() const {
    std::lock_guard lock(mu_);
    return failures_.empty() ? FailureShown{} : failures_.back();
  }

  // Waits until a status for which `wanted` holds has been shown (before the call or during
  // it); false when none was within `limit`, which only keeps a failing test from hanging.
  bool awaitShown(const std::function<bool(const Shown&)>& wanted,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    size_t seen = 0;
    return changed_.wait_for(lock, limit, [&] {
      for (; seen < shown_.size(); ++seen)
        if (wanted(shown_[seen])) return true;
      return false;
    });
  }

 private:
  void add(Shown s) {
    {
      std::lock_guard lock(mu_);
      shown_.push_back(std::move(s));
    }
    changed_.notify_all();
  }

  const std::string answer_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Shown> shown_;
  std::vector<FailureShown> failures_;
};

}  // namespace testsupport
