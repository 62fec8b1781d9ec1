// The downloader's time: the moment that endpoint cool-downs and the response-header wait
// are measured against, and the wait between attempts. Clients use the steady clock unless
// given another; tests give a fake one to assert exact moments and waits.
#pragma once

#include <memory>

#include "base/context.h"

namespace downloader {

// Used from several threads at once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual base::Clock::time_point now() = 0;
  // Sleeps for d unless ctx ends first; true when it did.
  virtual bool waitFor(const base::Context& ctx, base::Duration d) = 0;
};

// base::Clock::now() and Context::WaitFor. One for the whole process.
Clock& steadyClock();
// steadyClock() as a shared collaborator (it is never freed).
std::shared_ptr<Clock> sharedSteadyClock();

}  // namespace downloader
