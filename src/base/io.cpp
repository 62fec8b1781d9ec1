/*
 * Both writers share one loop that drops the bytes a call took and offers the rest again, so they
 * differ only in the system call. Empty data succeeds without a call.
 */
#include "base/io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

// Feeds data to write (a write(2)-like call) until all of it is taken.
template <class Write>
Result<void> writeEverything(std::string_view data, std::string_view path, Write write) {
  while (!data.empty()) {
    ssize_t n = write(data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(FromErrno(errno, "write", path));
    if (n == 0) return Fail(FromErrno(EIO, "write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  return writeEverything(data, path,
                         [fd](const char* bytes, size_t size) { return ::write(fd, bytes, size); });
}

Result<void> PWriteAll(int fd, std::string_view data, int64_t offset, std::string_view path) {
  return writeEverything(data, path, [fd, &offset](const char* bytes, size_t size) {
    ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    // The loop shrinks data but knows nothing of positions, so offset moves here: 3 of 10 bytes
    // taken at 100 put the next call at 103.
    if (n > 0) offset += n;
    return n;
  });
}

}  // namespace base
