#include "base/reaper.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>

namespace base {

// A thread per running orphan is the usual way: it touches no process-wide state. Starting
// one can fail, though, and a destructor must not throw, so the SIGCHLD handler below is
// the fallback. It is not the usual way because a handler is process-wide and makes the
// updater's slow system calls see EINTR whenever any child ends.

namespace {

// Children left to the SIGCHLD handler; 0 marks a free slot. A fixed table, because
// neither a destructor that must not throw nor a signal handler may allocate.
constexpr int kOrphanSlots = 128;
std::atomic<pid_t> orphans[kOrphanSlots];

// One sweep at a time, so a pid is never waited for twice (the second wait could reap an
// unrelated child that reused the number). A sweep asked for while another runs makes
// that one go round again, so no ended child is missed.
std::atomic<bool> sweeping{false};
std::atomic<bool> sweepWanted{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

struct sigaction previousAction;

// Reaps every ended child of the table. Async-signal-safe.
void sweepOrphans() noexcept {
  int savedErrno = errno;
  sweepWanted.store(true);
  while (sweepWanted.load() && !sweeping.exchange(true)) {
    sweepWanted.store(false);
    for (std::atomic<pid_t>& slot : orphans) {
      pid_t pid = slot.load();
      if (pid <= 0) continue;
      int status;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
        slot.store(0);
      } else if (r < 0 && errno == EINTR) {
        sweepWanted.store(true);
      }
    }
    sweeping.store(false);
  }
  errno = savedErrno;
}

void onChildSignal(int sig, siginfo_t* info, void* context) {
  sweepOrphans();
  if (previousAction.sa_flags & SA_SIGINFO) {
    if (previousAction.sa_sigaction) previousAction.sa_sigaction(sig, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(sig);
  }
}

// False when the handler is not needed (SIGCHLD is ignored: the kernel reaps every child
// itself) or cannot be installed.
bool installChildHandler() noexcept {
  if (::sigaction(SIGCHLD, nullptr, &previousAction) != 0) return false;
  if (!(previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_handler == SIG_IGN) return false;
  struct sigaction action{};
  action.sa_sigaction = onChildSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGCHLD, &action, nullptr) == 0;
}

bool parkOrphan(pid_t pid) noexcept {
  for (std::atomic<pid_t>& slot : orphans) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return true;
  }
  return false;
}

}  // namespace

void reapOnSignal(pid_t pid) noexcept {
  static const bool handled = installChildHandler();
  if (!handled) return;
  // Sweeping after parking catches a child that ended before its pid was in the table,
  // whose signal found nothing to do.
  if (!parkOrphan(pid)) {
    sweepOrphans();
    (void)parkOrphan(pid);
  }
  sweepOrphans();
}

void reapOrphan(pid_t pid) noexcept {
  int status;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != 0) return;  // reaped now, or not a child of ours to wait for

  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // std::system_error when the system has no thread to give, std::bad_alloc without memory.
    reapOnSignal(pid);
  }
}

}  // namespace base
