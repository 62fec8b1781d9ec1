#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/timefmt.h"

namespace base {

Logger::Logger(int fd) : fd_(fd) {}
Logger::Logger(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void Logger::log(std::string_view message) {
  std::string line = format_utc(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(line);
    return;
  }
  if (fd_ >= 0) write_all(fd_, line);
  write_all(2, line);
}

void Logger::detach_file() {
  std::lock_guard lock(mu_);
  fd_ = -1;
}

}  // namespace base
