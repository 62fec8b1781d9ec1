#include "base/io.h"

#include <unistd.h>

#include <cerrno>

namespace base {

Result<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(FromErrno(errno, "write", path));
    if (n == 0) return Fail(FromErrno(EIO, "write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace base
