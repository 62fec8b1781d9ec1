// The player's way to stop a run: closing the progress window cancels the update until the
// launcher is being started; from then on closing changes nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace app {

// Detail of the error of a run the player cancelled.
struct RunCancelled : base::Detail {};

// "update cancelled: the progress window was closed" with RunCancelled, cause kept for the log.
base::Error cancelledError(const base::Error& cause);
base::Error cancelledError();

class WindowCloseGuard {
 public:
  // run: the context every stage of the update derives from; cancelled when the window closes.
  explicit WindowCloseGuard(base::Context run);

  // What to register with Reporter::OnWindowClosed. It may run on any thread and after the
  // guard is gone: it cancels the run unless a launcher start has begun.
  std::function<void()> handler() const;

  // True once the window was closed before a launcher start began.
  bool cancelled() const;

  // Marks the start of a launcher, just before it is started: false (and nothing changes) when
  // the window was closed first, so that no launcher starts for a cancelled run.
  bool beginLaunch();

 private:
  enum Phase : int { kUpdating, kClosed, kLaunching };
  struct State {
    explicit State(base::Context r) : run(std::move(r)) {}
    std::atomic<int> phase{kUpdating};
    base::Context run;
  };
  std::shared_ptr<State> state_;
};

}  // namespace app
