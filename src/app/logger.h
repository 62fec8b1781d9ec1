// The run's daily log file: "updater-YYYYMMDD.log" (local date of the run's start) in the logs
// directory, appended to, never rotated. Every line also goes to standard error.
#pragma once

#include <memory>
#include <string>

#include "base/log.h"
#include "base/result.h"
#include "paths/unique_fd.h"

namespace app {

class LogFile {
 public:
  LogFile() = default;
  LogFile(std::unique_ptr<base::Logger> logger, paths::UniqueFd fd, std::string path);
  ~LogFile() { closeFile(); }
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Stays valid after closeFile(); from then on lines go to standard error only.
  base::Logger& logger() const { return *logger_; }
  const std::string& path() const { return path_; }

  // Closes the log file; calling it again does nothing.
  void closeFile();

 private:
  std::unique_ptr<base::Logger> logger_;
  paths::UniqueFd fd_;
  std::string path_;
};

// Creates logsDir (with parents, 0755) and opens today's log file for appending (created 0644).
// Failures are returned as the system reports them.
base::Result<LogFile> NewLogger(const std::string& logsDir);

}  // namespace app
