/*
 * Copies a byte source into a newly created file and flushes it. writeNewFile owns the descriptor
 * for the whole run, copyAndSync moves the data through one buffer, and writeAll finishes writes
 * that the system cuts short.
 */
#include "archive/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace archive {

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;

base::Result<void> writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::from_errno(errno, "write", path));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

base::Result<void> copyAndSync(int fd, ByteSource& source, const std::string& path) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    size_t n = TRY(source.read(buffer));
    if (n == 0) break;
    TRY(writeAll(fd, buffer.data(), n, path));
  }
  if (::fsync(fd) != 0) return base::fail(base::from_errno(errno, "sync", path));
  return {};
}

}  // namespace

base::Result<void> writeNewFile(const std::string& path, ByteSource& source, mode_t mode) {
  // O_EXCL makes this fail when path exists, so the unlink below is reached only after this call
  // created the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::from_errno(errno, "open", path));
  auto copied = copyAndSync(fd, source, path);
  // close is not retried on EINTR: the descriptor is released either way.
  int closed = ::close(fd);
  // Saved at once, because later calls may change errno.
  int closeErrno = errno;
  // An earlier copy or flush error takes precedence over a close error.
  if (copied && closed != 0) copied = base::fail(base::from_errno(closeErrno, "close", path));
  if (!copied) ::unlink(path.c_str());
  return copied;
}

}  // namespace archive
