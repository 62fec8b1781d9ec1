// Cancellation context: a deadline and a cancel switch, shared by every copy and inherited
// by derived contexts. Every fetch, download and retry wait of a run honours one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace base {

// Detail of the error of an ended context.
struct ContextEnded : Detail {
  bool deadline_exceeded = false;  // false: cancelled
  explicit ContextEnded(bool d) : deadline_exceeded(d) {}
};

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // A derived context that ends when its parent ends, when cancel() is called on it, or
  // at the deadline, whichever comes first.
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Duration timeout);
  static Context WithCancel(const Context& parent);

  // Ends this context and every context derived from it. A second call does nothing.
  void Cancel() const;

  bool Done() const;
  // "context canceled" or "context deadline exceeded" once ended; nothing before.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for d or until the context ends; true when it ended first.
  bool WaitFor(Duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Cancels the context when it goes out of scope.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context ctx) : ctx_(std::move(ctx)) {}
  ~CancelOnExit() { ctx_.Cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context ctx_;
};

bool IsContextCanceled(const Error& err);
bool IsDeadlineExceeded(const Error& err);

}  // namespace base
