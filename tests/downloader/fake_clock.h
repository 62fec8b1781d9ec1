// A clock for the downloader tests: time moves only when the test says so, when a retry
// waits on it, or by a fixed step at every look.
#pragma once

#include <mutex>
#include <vector>

#include "downloader/clock.h"

namespace downloader::testing {

class FakeClock final : public Clock {
 public:
  // Starts at `start`; every look at the time moves it on by `step` afterwards.
  explicit FakeClock(base::Clock::time_point start = base::Clock::time_point(std::chrono::hours(1000)),
                     base::Duration step = {})
      : now_(start), step_(step) {}

  base::Clock::time_point now() override {
    std::lock_guard lock(mu_);
    auto seen = now_;
    now_ += step_;
    return seen;
  }

  // Records the wait and moves time on by it, unless ctx has ended already.
  bool waitFor(const base::Context& ctx, base::Duration d) override {
    if (ctx.Done()) return true;
    std::lock_guard lock(mu_);
    waits_.push_back(d);
    now_ += d;
    return false;
  }

  void advance(base::Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

  // Every wait asked for, in order.
  std::vector<base::Duration> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  base::Clock::time_point now_;
  base::Duration step_;
  std::vector<base::Duration> waits_;
};

}  // namespace downloader::testing
