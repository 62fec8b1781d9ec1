// The instance lock: a file in the updater directory that keeps a second updater away from the
// same data directory. The file names the holder; what keeps others away is an advisory lock
// (flock) the kernel holds on it for the whole run and drops when the holder ends, however it
// ends. A lock file that no live process holds is therefore left over, whatever its age.
#pragma once

#include <string>

#include "base/result.h"
#include "paths/unique_fd.h"

namespace app {

// Detail of the refusal because another updater holds the lock.
struct LockHeld : base::Detail {};

class Lock {
 public:
  Lock() = default;
  Lock(std::string path, paths::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  ~Lock() { Release(); }
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Removes the file while it still is the one this lock holds (a file put in its place by
  // someone else stays), then closes it, which lets the lock go; failures are ignored. Does
  // nothing for an absent or already released lock.
  void Release();

 private:
  std::string path_;
  paths::UniqueFd fd_;
};

// Takes the lock at path: opens the file (created with 0644 when absent; never through a
// symbolic link), locks it exclusively without waiting and rewrites it in place to
// "pid=<pid>\nstarted=<UTC>\n". The descriptor is close-on-exec, so programs this process
// starts never hold the lock. A file another process holds fails with "another updater
// instance appears to be running: <path>" (with LockHeld) and is left as it is; one that nobody holds was
// left by an updater that ended without releasing it and is taken over. Failing to open or
// lock the file is returned as the system reports it ("open <path>: ...", "flock <path>: ...").
base::Result<Lock> AcquireLock(const std::string& path);

}  // namespace app
