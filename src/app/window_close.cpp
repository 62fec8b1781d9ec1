/*
 * Settles the race between the user closing the window and the launcher being started: both try to
 * move one atomic phase on from kUpdating, and the first wins.
 */
#include "app/window_close.h"

namespace app {

namespace {
constexpr const char* kCancelled = "update cancelled: the progress window was closed";
}  // namespace

base::Error cancelledError(const base::Error& cause) {
  return base::WithDetail(kCancelled, RunCancelled{}, {cause});
}

base::Error cancelledError() { return base::WithDetail(kCancelled, RunCancelled{}); }

WindowCloseGuard::WindowCloseGuard(base::Context run) : state_(std::make_shared<State>(std::move(run))) {}

std::function<void()> WindowCloseGuard::handler() const {
  // Shares ownership of the state, so the handler may outlive the guard.
  return [state = state_] {
    int expected = kUpdating;
    // The phase changes before the cancel, so code woken by it already sees cancelled() as true.
    if (state->phase.compare_exchange_strong(expected, kClosed)) state->run.Cancel();
  };
}

bool WindowCloseGuard::cancelled() const { return state_->phase.load() == kClosed; }

bool WindowCloseGuard::beginLaunch() {
  int expected = kUpdating;
  // A failed exchange stores the current phase in expected, so a repeated call still returns true
  // and a closed window gives false.
  return state_->phase.compare_exchange_strong(expected, kLaunching) || expected == kLaunching;
}

}  // namespace app
