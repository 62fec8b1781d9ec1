#include "app/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/io.h"
#include "base/timefmt.h"

namespace app {

namespace {

// Each retry follows a holder that released the lock between our open and our flock; a few
// in a row mean updaters keep starting and ending, and this one gives way.
constexpr int kAttempts = 8;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the file open as fd.
bool stillNamed(const std::string& path, int fd) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

base::Error refusal(const std::string& path) {
  return base::WithDetail(fmt::format("another updater instance appears to be running: {}", path),
                          LockHeld{});
}

}  // namespace

Lock::Lock(Lock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

void Lock::Release() {
  if (fd_ >= 0) {
    // While the lock is held no other updater can take this file, so the check and the
    // removal see the same file.
    if (!path_.empty() && stillNamed(path_, fd_)) ::unlink(path_.c_str());
    ::close(fd_);
  }
  fd_ = -1;
  path_.clear();
}

base::Result<Lock> AcquireLock(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return base::Fail(base::FromErrno(errno, "open", path));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return base::Fail(refusal(path));
      return base::Fail(base::FromErrno(err, "flock", path));
    }
    // A holder that released between our open and our flock removed the file we locked; a
    // later updater may already hold a new one at path.
    if (!stillNamed(path, fd)) {
      ::close(fd);
      continue;
    }
    // The lines only tell who holds the lock; failing to write them takes nothing from it.
    if (::ftruncate(fd, 0) == 0)
      (void)base::WriteAll(fd, fmt::format("pid={}\nstarted={}\n", ::getpid(),
                                           base::RFC3339UTC(std::chrono::system_clock::now())));
    return Lock(path, fd);
  }
  return base::Fail(refusal(path));
}

}  // namespace app
