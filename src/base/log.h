// The run's logger: every line is prefixed with the UTC date and time ("2006/01/02 15:04:05 "),
// written whole to the log file (when there is one) and then to standard error. Safe to use
// from several threads; lines never interleave.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class Logger {
 public:
  // Lines go to fd (when not -1) and to standard error. The logger does not own fd.
  explicit Logger(int fd = -1);
  // Lines (with their prefix and newline) go to sink only; for tests.
  explicit Logger(std::function<void(std::string_view)> sink);

  void Log(std::string_view message);

  template <class... Args>
  void Logf(fmt::format_string<Args...> format, Args&&... args) {
    Log(fmt::format(format, std::forward<Args>(args)...));
  }

  // The file is no longer written after this; standard error still is.
  void DetachFile();

 private:
  std::mutex mu_;
  int fd_ = -1;
  std::function<void(std::string_view)> sink_;
};

// A logger that collects its lines in memory, for tests.
struct CapturingLogger {
  std::shared_ptr<std::string> text = std::make_shared<std::string>();
  Logger logger{[t = text](std::string_view line) { t->append(line); }};
};

}  // namespace base
