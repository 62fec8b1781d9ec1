// The progress-dialog reporter: one zenity-family progress window (zenity, qarma or yad)
// for the whole run, fed status and percentage lines through its standard input, and the
// same program's question dialog for a failure. Whatever the dialog cannot take goes to the
// fallback reporter.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "progress/fallback_reporter.h"
#include "progress/reporter.h"

namespace progress {

class LinuxReporter final : public Reporter {
 public:
  // options must already be normalised; dialog is the full path of the dialog program.
  LinuxReporter(WindowOptions options, std::string dialog, std::shared_ptr<LinuxFallbackReporter> fallback);

  // Opens the progress window; when the program cannot be started, the InitialStatus goes
  // to the fallback reporter and every later status follows it there.
  void Start() override;
  // Sends "100", closes the window's input and waits for the program; later calls do nothing.
  void Close() override;
  void Indeterminate(const std::string& status) override;
  void Status(const std::string& status) override;
  // The percentage is completed*100/total held to 100 when both are positive, otherwise 0.
  void Progress(const std::string& status, int64_t completed, int64_t total) override;
  // Ends the progress window, then asks with the question dialog of the same program; when
  // that gives no answer, the fallback reporter's failure chain takes over.
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<Link>& links) override;

 private:
  // Sends one status line; false when the dialog did not take it.
  bool writeText(const std::string& text);
  void closeLocked();

  const WindowOptions options_;
  const std::string dialog_;
  // Lock order: mu_ before the fallback reporter's own lock, never the reverse.
  std::mutex mu_;  // guards cmd_ and inputOpen_ and serialises writes to the dialog
  std::optional<base::Process> cmd_;
  bool inputOpen_ = false;
  const std::shared_ptr<LinuxFallbackReporter> fallback_;
};

}  // namespace progress
