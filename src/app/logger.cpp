/*
 * Opens the day's log file and ties it to a logger under one movable owner. The logger is given
 * the bare descriptor number while LogFile owns the descriptor, so closing has to detach the
 * logger first.
 */
#include "app/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/timefmt.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace app {

LogFile::LogFile(std::unique_ptr<base::Logger> logger, paths::UniqueFd fd, std::string path)
    : logger_(std::move(logger)), fd_(std::move(fd)), path_(std::move(path)) {}

LogFile::LogFile(LogFile&& other) noexcept
    : logger_(std::move(other.logger_)), fd_(std::move(other.fd_)), path_(std::move(other.path_)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    // Detaches the old logger from its descriptor before either is replaced.
    closeFile();
    logger_ = std::move(other.logger_);
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void LogFile::closeFile() {
  if (!fd_) return;
  // Must precede the reset: the system may reuse the number, and later lines would land in an
  // unrelated file.
  if (logger_) logger_->DetachFile();
  fd_.reset();
}

base::Result<LogFile> NewLogger(const std::string& logsDir) {
  TRY(paths::MkdirAll(logsDir, 0755));
  std::string name = "updater-" + base::FormatLocal(std::chrono::system_clock::now(), "%Y%m%d") + ".log";
  std::string path = paths::Join(logsDir, name);
  paths::UniqueFd fd = TRY(paths::Open(path, O_WRONLY | O_APPEND | O_CREAT, 0644));
  // Has to run before fd is moved into the LogFile below.
  auto logger = std::make_unique<base::Logger>(fd.get());
  return LogFile(std::move(logger), std::move(fd), std::move(path));
}

}  // namespace app
