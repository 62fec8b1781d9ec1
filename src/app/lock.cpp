#include "app/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/io.h"
#include "base/log.h"
#include "base/timefmt.h"

namespace app {

namespace {

constexpr std::chrono::seconds kStaleAfter{2 * 60 * 60};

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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

base::Result<Lock> AcquireLock(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    using namespace std::chrono;
    auto modified = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (system_clock::now() - modified < kStaleAfter)
      return base::Fail(base::Errorf("another updater instance appears to be running: {}", path));
    // Left over from a crashed run. If it cannot be removed, the exclusive creation below fails.
    ::unlink(path.c_str());
  }

  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open", path));
  (void)base::WriteAll(fd, fmt::format("pid={}\nstarted={}\n", ::getpid(),
                                       base::RFC3339UTC(std::chrono::system_clock::now())));
  return Lock(path, fd);
}

}  // namespace app
