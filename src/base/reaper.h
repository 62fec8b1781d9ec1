// Reaping children that nobody will wait for: none is left a zombie while the updater runs,
// and the updater never blocks on one.
#pragma once

#include <sys/types.h>

namespace base {

// Reaps pid, a child of the updater that nobody else will wait for. Never blocks and never
// throws. A child that has already ended is reaped on the spot; a running one is waited for
// by a detached thread, or, when no thread can be started (the system is out of threads or
// memory), by reapOnSignal.
void reapOrphan(pid_t pid) noexcept;

// Reaps pid from a SIGCHLD handler as soon as it ends. The handler reaps only the children
// handed to it and passes the signal on to a handler installed before it. Up to 128
// children can wait there at once.
void reapOnSignal(pid_t pid) noexcept;

}  // namespace base
