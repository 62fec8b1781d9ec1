// Time for tests that moves only when the test says so, when the code under test waits on
// it (straight to the end of the wait: nothing sleeps), or by a fixed step at every look.
// Every wait is recorded. Safe to use from several threads. It is the program's clock
// (base/clock.h) wherever code takes one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace testsupport {

class FakeClock final : public base::Clock {
 public:
  using TimePoint = base::Clock::time_point;
  using Duration = base::Clock::duration;

  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));

  // Starts at `start`; every look at the time moves it on by `step` afterwards.
  explicit FakeClock(TimePoint start = kStart, Duration step = {})
      : start_(start), now_(start), step_(step) {}

  TimePoint start() const { return start_; }

  TimePoint now() override {
    std::lock_guard lock(mu_);
    TimePoint seen = now_;
    now_ += step_;
    return seen;
  }

  void advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

  // A wait for d: recorded, and time moves on by it, unless ctx has ended already; true
  // when it had.
  bool waitFor(const base::Context& ctx, base::Duration d) override {
    if (ctx.Done()) return true;
    std::lock_guard lock(mu_);
    waits_.push_back({now_, now_ + d});
    now_ += d;
    return false;
  }

  // A wait until `until`: recorded, and time moves there, or to what onWait returns for it
  // (later, for a slow wake-up). Time never goes back.
  void waitUntil(TimePoint until) {
    std::function<TimePoint(TimePoint)> hook;
    {
      std::lock_guard lock(mu_);
      waits_.push_back({now_, until});
      hook = onWait_;
    }
    // Outside the lock: the hook may look at the clock.
    TimePoint woken = hook ? hook(until) : until;
    std::lock_guard lock(mu_);
    now_ = std::max(now_, woken);
  }

  // A wait of the watched code, which ends only when the time comes: waitUntil(until).
  void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint until) override {
    waitUntil(until);
  }

  // Runs at each waitUntil with the end asked for and returns the time the wait really ends.
  void onWait(std::function<TimePoint(TimePoint until)> hook) {
    std::lock_guard lock(mu_);
    onWait_ = std::move(hook);
  }

  // The length of every wait, in order.
  std::vector<Duration> waits() const {
    std::lock_guard lock(mu_);
    std::vector<Duration> out;
    for (const Wait& w : waits_) out.push_back(w.until - w.from);
    return out;
  }
  // The end every wait asked for, measured from the start, in order.
  std::vector<Duration> waitEnds() const {
    std::lock_guard lock(mu_);
    std::vector<Duration> out;
    for (const Wait& w : waits_) out.push_back(w.until - start_);
    return out;
  }
  // The time gone by since the start.
  Duration elapsed() const {
    std::lock_guard lock(mu_);
    return now_ - start_;
  }

 private:
  struct Wait {
    TimePoint from, until;
  };

  const TimePoint start_;
  mutable std::mutex mu_;
  TimePoint now_;
  const Duration step_;
  std::vector<Wait> waits_;
  std::function<TimePoint(TimePoint)> onWait_;
};

}  // namespace testsupport
