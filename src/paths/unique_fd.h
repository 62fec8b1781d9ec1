// An owned file descriptor, and opening a path into one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace paths {

// Owns one open file descriptor (or none, -1) and closes it when it goes, ignoring a failing
// close there: callers for whom the close is the last chance to hear of a write error call
// Close and check it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership without closing; the descriptor (or -1) is the caller's now.
  int release() noexcept;
  // Closes what is held (keeping errno as it was) and holds fd instead.
  void reset(int fd = -1) noexcept;
  // Closes what is held now. Error: "close <path>: <reason>"; the descriptor is released either
  // way (close is not retried on EINTR). Holding none is no error.
  base::Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// Opens path with flags (O_CLOEXEC is always added) and, when creating, mode (before the
// umask). Error: "open <path>: <reason>".
base::Result<UniqueFd> Open(const std::string& path, int flags, mode_t mode = 0);

}  // namespace paths
