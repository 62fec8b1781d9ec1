// The progress reporter of KDE desktops without a zenity-family program: a kdialog
// progress bar, driven through its D-Bus interface with qdbus. kdialog prints the bar's
// service and object path and leaves a helper process that owns the window; the label
// and value are set with qdbus calls, and the window is closed through qdbus too. Failures
// and notices go through the fallback reporter's chain (the kdialog menu first).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "progress/fallback_reporter.h"
#include "progress/reporter.h"

namespace progress {

class KDialogReporter final : public Reporter {
 public:
  // options must already be normalised; kdialog and qdbus are full paths.
  KDialogReporter(WindowOptions options, std::string kdialog, std::string qdbus,
                  std::shared_ptr<LinuxFallbackReporter> fallback);
  ~KDialogReporter() override;

  // Opens the progress bar; when kdialog gives no D-Bus reference, the InitialStatus goes to
  // the fallback reporter and every later status follows it there.
  void Start() override;
  // Closes the bar through D-Bus (no "100" is ever set); later calls do nothing.
  void Close() override;
  void Indeterminate(const std::string& status) override;
  void Status(const std::string& status) override;
  // Sets the label and the value completed*100/total held to 99 (0 without a total).
  void Progress(const std::string& status, int64_t completed, int64_t total) override;
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<Link>& links) override;
  void Notice(const std::string& text) override;
  // Runs once, on the watching thread, when the bar's helper process ends before Close
  // (its Cancel button, the window closed); registered after that, it runs at once.
  void OnWindowClosed(std::function<void()> handler) override;

 private:
  // One qdbus call on the bar, under mu_; false when it failed (the bar is gone).
  bool callLocked(const std::vector<std::string>& args);
  bool setLabel(const std::string& status, int64_t percent);
  void watch();

  const WindowOptions options_;
  const std::string kdialog_;
  const std::string qdbus_;
  std::mutex mu_;  // guards everything below and serialises the qdbus calls
  std::condition_variable changed_;
  bool open_ = false;
  std::string service_;
  std::string object_;
  pid_t helper_ = -1;  // from the service name "org.kde.kdialog-PID"; -1 when unknown
  bool closing_ = false;
  bool gone_ = false;
  bool fired_ = false;
  std::function<void()> handler_;
  std::thread watcher_;
  const std::shared_ptr<LinuxFallbackReporter> fallback_;
};

// True when the process is gone or a zombie: /proc/PID/stat is missing or says Z or X.
bool processEnded(pid_t pid);

}  // namespace progress
