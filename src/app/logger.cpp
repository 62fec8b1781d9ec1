#include "app/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/timefmt.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace app {

LogFile::LogFile(std::unique_ptr<base::Logger> logger, int fd, std::string path)
    : logger_(std::move(logger)), fd_(fd), path_(std::move(path)) {}

LogFile::LogFile(LogFile&& other) noexcept
    : logger_(std::move(other.logger_)), fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    logger_ = std::move(other.logger_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void LogFile::close() {
  if (fd_ < 0) return;
  if (logger_) logger_->DetachFile();
  ::close(fd_);
  fd_ = -1;
}

base::Result<LogFile> NewLogger(const std::string& logsDir) {
  TRY(paths::MkdirAll(logsDir, 0755));
  std::string name = "updater-" + base::FormatLocal(std::chrono::system_clock::now(), "%Y%m%d") + ".log";
  std::string path = paths::Join(logsDir, name);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open", path));
  return LogFile(std::make_unique<base::Logger>(fd), fd, std::move(path));
}

}  // namespace app
