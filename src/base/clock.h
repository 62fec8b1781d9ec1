// The program's time: one interface for every moment measured and every wait of the program
// (endpoint cool-downs, retry waits, the response-header wait, the launcher watch). Code that
// waits asks the clock it was given: the process's steady clock unless a test gives a fake
// one that moves only when the test or the code's waits say so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace base {

class Context;

using Duration = std::chrono::nanoseconds;

// Used from several threads at once.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  virtual time_point now() = 0;
  // Sleeps for d unless ctx ends first; true when it did.
  virtual bool waitFor(const Context& ctx, Duration d) = 0;
  // Releases lock and waits until `until` or a notification on wake, whichever comes first,
  // then holds lock again. May return early.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         time_point until) = 0;
};

// std::chrono::steady_clock, with Context::WaitFor and the condition's own timed wait. One for
// the whole process.
Clock& SteadyClock();
// SteadyClock() as a shared collaborator (it is never freed).
std::shared_ptr<Clock> SharedSteadyClock();

// The steady clock's time, for what is measured on the process's clock whatever clock the
// code was given (a context's deadline, a transfer's speed).
inline Clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace base
