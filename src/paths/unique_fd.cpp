/*
 * Keeps one owner for each descriptor it handles: reset closes without reporting a failure, while
 * Close returns it.
 */
#include "paths/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace paths {

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

base::Result<void> UniqueFd::Close(std::string_view path) {
  if (fd_ < 0) return {};
  // release() empties fd_ before the close, so after a failure the destructor cannot close that
  // number again, perhaps reused by then.
  if (::close(release()) != 0) return base::Fail(base::FromErrno(errno, "close", path));
  return {};
}

base::Result<UniqueFd> Open(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open", path));
  return UniqueFd(fd);
}

}  // namespace paths
