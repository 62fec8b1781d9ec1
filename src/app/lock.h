// The instance lock: a file in the updater directory that keeps a second updater away from the
// same data directory. It is advisory: its existence and age are checked, nothing is locked by
// the operating system, and a lock older than two hours is taken to be left over from a crash.
#pragma once

#include <string>

#include "base/result.h"

namespace app {

class Lock {
 public:
  Lock() = default;
  Lock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Lock() { Release(); }
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Closes the file and removes it; failures are ignored. Does nothing for an absent or
  // already released lock, so a lock taken over by someone else is never removed twice.
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
};

// Takes the lock at path. A lock file modified less than two hours ago (or in the future)
// fails with "another updater instance appears to be running: <path>"; an older one is
// removed. The file is created exclusively with 0644 and holds "pid=<pid>\nstarted=<UTC>\n".
// A failure to create it is returned as the system reports it.
base::Result<Lock> AcquireLock(const std::string& path);

}  // namespace app
