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

Lock::Lock(Lock&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
  }
  return *this;
}

void Lock::Release() {
  // While the lock is held no other updater can take this file, so the check and the removal
  // see the same file.
  if (fd_ && !path_.empty() && stillNamed(path_, fd_.get())) ::unlink(path_.c_str());
  fd_.reset();
  path_.clear();
}

base::Result<Lock> AcquireLock(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    paths::UniqueFd fd = TRY(paths::Open(path, O_CREAT | O_RDWR | O_NOFOLLOW, 0644));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return base::Fail(refusal(path));
      return base::Fail(base::FromErrno(errno, "flock", path));
    }
    // A holder that released between our open and our flock removed the file we locked; a
    // later updater may already hold a new one at path.
    if (!stillNamed(path, fd.get())) continue;
    // The lines only tell who holds the lock; failing to write them takes nothing from it.
    if (::ftruncate(fd.get(), 0) == 0)
      (void)base::WriteAll(fd.get(), fmt::format("pid={}\nstarted={}\n", ::getpid(),
                                                 base::RFC3339UTC(std::chrono::system_clock::now())));
    return Lock(path, std::move(fd));
  }
  return base::Fail(refusal(path));
}

}  // namespace app
