// The terminal reporter: status lines on standard error, failures through whichever
// dialog program is installed (kdialog, then xmessage, then a notify-send notification).
// Used when there is no display or no progress dialog program, and by the progress-dialog
// reporter for everything its dialog cannot take.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "progress/reporter.h"

namespace progress {

class LinuxFallbackReporter final : public Reporter {
 public:
  // options must already be normalised. Status lines and failure texts go to output
  // (standard error by default); the descriptor stays the caller's.
  explicit LinuxFallbackReporter(WindowOptions options, int output = 2);

  // Writes the InitialStatus.
  void Start() override;
  void Close() override {}
  void Indeterminate(const std::string& status) override;
  void Status(const std::string& status) override;
  // The percentage of completed in total, truncated and held to 0..100; none when total <= 0.
  void Progress(const std::string& status, int64_t completed, int64_t total) override;
  // Writes the failure text first, followed by a line "Label: URL" for each actionable link
  // with a URL, then tries kdialog, xmessage and notify-send in turn when a display is
  // available. Holds no lock while a dialog is shown: it blocks only the calling thread.
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<Link>& links) override;
  // Writes the text, then shows it (kdialog, xmessage or notify-send) when a display is
  // available.
  void Notice(const std::string& text) override;

  // Writes "text\n" as it is, never skipped.
  void writeText(const std::string& text);

  // Writes "text\n", or "text (p%)\n" when percent >= 0, with newlines in the text replaced
  // by spaces. A repeat of the last text is skipped unless its percentage moved to another
  // band of five (0-4, 5-9, ..., 95-99, 100); a repeat without a percentage is always skipped.
  void writeStatus(const std::string& text, int64_t percent);

 private:
  const WindowOptions options_;
  const int output_;
  std::mutex mu_;  // guards lastMessage_, lastPercent_ and the writing of a line
  std::string lastMessage_;
  int64_t lastPercent_ = -1;
};

}  // namespace progress
