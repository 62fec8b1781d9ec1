#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

// Done() is asked in every progress call of every transfer, so it takes no lock: `canceled`
// is set under the lock (for the waiters) but read without it, and the deadline is fixed
// before the context is shared.
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> canceled{false};
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->cancel();
  }

  // Makes child, not yet shared with anyone, end when this context ends; the child of a
  // context that has already ended starts ended.
  void adopt(const std::shared_ptr<State>& child) {
    {
      std::lock_guard lock(mu);
      if (!canceled) {
        // Children that are gone are dropped before the list would grow, so that a context
        // outliving many short ones (one per download, say) keeps a short list.
        if (children.size() == children.capacity())
          std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
        children.push_back(child);
        return;
      }
    }
    child->canceled.store(true);
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  auto pd = parent.Deadline();
  s->deadline = pd ? std::min(*pd, deadline) : deadline;
  parent.state_->adopt(s);
  return Context(s);
}

Context Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, SteadyNow() + timeout);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->deadline = parent.Deadline();
  parent.state_->adopt(s);
  return Context(s);
}

void Context::Cancel() const { state_->cancel(); }

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::Done() const {
  return state_->canceled.load() || (state_->deadline && SteadyNow() >= *state_->deadline);
}

std::optional<Error> Context::Err() const {
  if (state_->canceled.load()) return WithDetail("context canceled", ContextEnded(false));
  if (state_->deadline && SteadyNow() >= *state_->deadline)
    return WithDetail("context deadline exceeded", ContextEnded(true));
  return std::nullopt;
}

bool Context::WaitFor(Duration d) const {
  auto until = SteadyNow() + d;
  std::unique_lock lock(state_->mu);
  while (true) {
    if (state_->canceled) return true;
    auto now = SteadyNow();
    if (state_->deadline && now >= *state_->deadline) return true;
    if (now >= until) return false;
    auto wake = until;
    if (state_->deadline) wake = std::min(wake, *state_->deadline);
    state_->cv.wait_until(lock, wake);
  }
}

bool IsContextCanceled(const Error& err) {
  auto* d = Find<ContextEnded>(err);
  return d && !d->deadline_exceeded;
}

bool IsDeadlineExceeded(const Error& err) {
  auto* d = Find<ContextEnded>(err);
  return d && d->deadline_exceeded;
}

}  // namespace base
