// The one channel through which the program shows what it is doing: stage texts, download
// progress, and the failure dialog with its links. Every implementation may be called from
// more than one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace progress {

// A button or link offered by a failure dialog.
struct Link {
  std::string Label;
  std::string URL;     // opened in the browser when chosen and there is no Action
  std::string Color;   // carried through; no Linux dialog shows it
  std::string Action;  // returned to the caller of Failure when chosen
};

// Texts of the progress window.
struct WindowOptions {
  std::string Title;
  std::string Heading;
  std::string Subtitle;
  std::string InitialStatus;
  std::string Footer;
  std::string CloseText;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Ends the progress display and waits for the dialog program; a second call does nothing.
  virtual void Close() = 0;
  // Ends the progress display, shows the failure dialog and blocks until the user answers;
  // returns the chosen link's Action, or "" (closed, cancelled, URL-only link, no dialog).
  virtual std::string Failure(const std::string& message, const std::string& details,
                              const std::vector<Link>& links) = 0;
  // Shows a status without a percentage.
  virtual void Indeterminate(const std::string& status) = 0;
  // Shows a status with the percentage of completed in total (total <= 0: size unknown).
  virtual void Progress(const std::string& status, int64_t completed, int64_t total) = 0;
  // Opens the progress display; called once, before any other operation.
  virtual void Start() = 0;
  virtual void Status(const std::string& status) = 0;
  // Shows a short notice that asks nothing (a dialog or a notification with the Title) and
  // writes it to standard error; returns once it is shown or dismissed. For a run that cannot
  // go on for a reason that is no failure of the update, such as another updater running.
  virtual void Notice(const std::string& text) { (void)text; }
  // Registers what to call, at most once and from any thread, when the player closes the
  // progress window (or presses a button the program draws on it) before Close. Reporters
  // without a window never call it; a later registration replaces an earlier one.
  virtual void OnWindowClosed(std::function<void()> handler) { (void)handler; }
};

// A reporter whose operations do nothing; its Failure returns "".
std::shared_ptr<Reporter> NewNoopReporter();

// The reporter for this desktop, with the options' empty texts given their defaults: a
// progress window of zenity, qarma or yad (the first found on the search path) when a
// display is available, else kdialog's progress bar when kdialog and qdbus are there,
// otherwise status lines on standard error. Never the no-op reporter.
std::shared_ptr<Reporter> New(WindowOptions options);

}  // namespace progress
