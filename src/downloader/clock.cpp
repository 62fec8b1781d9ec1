/*
 * Provides one process-wide steady clock, by reference or as a shared pointer.
 */
#include "downloader/clock.h"

namespace downloader {

namespace {

class SteadyClock final : public Clock {
 public:
  base::Clock::time_point now() override { return base::Clock::now(); }
  bool waitFor(const base::Context& ctx, base::Duration d) override { return ctx.WaitFor(d); }
};

}  // namespace

Clock& steadyClock() {
  static SteadyClock clock;
  return clock;
}

std::shared_ptr<Clock> sharedSteadyClock() {
  // The empty owner makes a pointer that deletes nothing, as the clock is a static object.
  return std::shared_ptr<Clock>(std::shared_ptr<void>(), &steadyClock());
}

}  // namespace downloader
