// The progress-dialog reporter: one progress window of zenity, qarma or yad for the whole
// run, fed status and percentage lines through its standard input, and the same program's
// question dialog for a failure. Whatever the dialog cannot take goes to the fallback
// reporter. yad gets its own command lines: it does not share zenity's button options.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "progress/fallback_reporter.h"
#include "progress/reporter.h"

namespace progress {

// The progress window and the failure dialog are never given "100" or a percentage of 100
// before Close: zenity and yad close the window at the first "100" (--auto-close), and a run
// reports 100 % at the end of each download.
inline constexpr int64_t kStagePercentCap = 99;

class LinuxReporter final : public Reporter {
 public:
  // options must already be normalised; dialog is the full path of the dialog program (a
  // program named yad is driven with yad's command line, any other with zenity's).
  LinuxReporter(WindowOptions options, std::string dialog, std::shared_ptr<LinuxFallbackReporter> fallback);
  ~LinuxReporter() override;

  // Opens the progress window; when the program cannot be started, the InitialStatus goes
  // to the fallback reporter and every later status follows it there.
  void Start() override;
  // Sends "100", closes the window's input and waits for the program (it is ended when it
  // has not gone within ten seconds); later calls do nothing.
  void Close() override;
  void Indeterminate(const std::string& status) override;
  void Status(const std::string& status) override;
  // The percentage is completed*100/total held to kStagePercentCap when both are positive,
  // otherwise 0.
  void Progress(const std::string& status, int64_t completed, int64_t total) override;
  // Ends the progress window, then asks with the failure dialog of the same program; when
  // that gives no answer, the fallback reporter's failure chain takes over.
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<Link>& links) override;
  // Writes the text to standard error and shows it in an info box of the same program (the
  // fallback reporter's notice chain when that fails).
  void Notice(const std::string& text) override;
  // The handler runs on the thread that waits for the progress window's program, once, when
  // it exits before Close or Failure ended it; registered after that, it runs at once.
  void OnWindowClosed(std::function<void()> handler) override;

 private:
  bool isYad() const;
  // Sends one status line; false when the dialog did not take it.
  bool writeText(const std::string& text);
  // Ends the window; the caller holds mu_ through `lock` and joins the returned thread after
  // releasing it.
  std::thread closeLocked(std::unique_lock<std::mutex>& lock);
  // Waits for the window's program to exit; calls the handler when nobody was closing it.
  void watch(std::shared_ptr<base::Process> process);
  static void joinOutside(std::thread watcher);

  const WindowOptions options_;
  const std::string dialog_;
  // Lock order: mu_ before the fallback reporter's own lock, never the reverse. No handler
  // runs while it is held.
  std::mutex mu_;  // guards everything below and serialises writes to the dialog
  std::condition_variable exitedChanged_;
  std::shared_ptr<base::Process> cmd_;  // shared with the watcher, which waits for it
  bool inputOpen_ = false;
  bool closing_ = false;  // Close or Failure is ending the window: no handler
  bool exited_ = false;   // the window's program has exited
  bool fired_ = false;    // the handler ran or is running
  std::function<void()> handler_;
  std::thread watcher_;
  const std::shared_ptr<LinuxFallbackReporter> fallback_;
};

}  // namespace progress
