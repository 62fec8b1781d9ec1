/*
 * Builds the line before taking the lock, then gives it to the sink alone or to the descriptors.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/io.h"
#include "base/timefmt.h"

namespace base {

Logger::Logger(int fd) : fd_(fd) {}
Logger::Logger(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void Logger::Log(std::string_view message) {
  std::string line = FormatUTC(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  // Held through the writes, so once DetachFile returns no line is still going to the old
  // descriptor.
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(line);
    return;
  }
  if (fd_ >= 0) (void)WriteAll(fd_, line);
  (void)WriteAll(2, line);
}

void Logger::DetachFile() {
  std::lock_guard lock(mu_);
  fd_ = -1;
}

}  // namespace base
