/*
 * Provides the process-wide steady clock as one static object, by reference or as a shared
 * pointer.
 */
#include "base/clock.h"

#include "base/context.h"

namespace base {

namespace {

class Steady final : public Clock {
 public:
  time_point now() override { return SteadyNow(); }
  bool waitFor(const Context& ctx, Duration d) override { return ctx.WaitFor(d); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 time_point until) override {
    wake.wait_until(lock, until);
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

std::shared_ptr<Clock> SharedSteadyClock() {
  // Aliases an empty owner, so the pointer is non-null but counts no references and never deletes
  // the static object.
  return std::shared_ptr<Clock>(std::shared_ptr<void>(), &SteadyClock());
}

}  // namespace base
