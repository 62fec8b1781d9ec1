/*
 * Shows progress by running one short qdbus call per change against a kdialog bar, and hands a
 * status to the fallback reporter whenever a call fails or no bar is open. A watching thread polls
 * the bar's helper process and runs the registered handler if that process ends first. Start, the
 * setters, Close and the watcher share the state under mu_, which stays held during the qdbus
 * calls, so a slow call delays the others. Handlers run with mu_ released.
 */
#include "progress/kdialog_reporter.h"

#include <chrono>
#include <fstream>

#include "base/decimal.h"
#include "base/strings.h"
#include "progress/run_dialog.h"
#include "progress/texts.h"

namespace progress {

namespace {

constexpr std::chrono::milliseconds kWatchInterval{200};
constexpr const char* kServicePrefix = "org.kde.kdialog-";

// Yields 4321 for "org.kde.kdialog-4321" and -1 for another prefix, a non-number or a value that
// is not positive.
pid_t helperOf(std::string_view service) {
  if (!service.starts_with(kServicePrefix)) return -1;
  service.remove_prefix(std::string_view(kServicePrefix).size());
  auto pid = base::ParseDecimal<pid_t>(service);
  if (!pid || *pid <= 0) return -1;
  return *pid;
}

}  // namespace

bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  // "PID (COMM) STATE ...": COMM may hold spaces and parentheses, the state follows the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

KDialogReporter::KDialogReporter(WindowOptions options, std::string kdialog, std::string qdbus,
                                 std::shared_ptr<LinuxFallbackReporter> fallback)
    : options_(std::move(options)),
      kdialog_(std::move(kdialog)),
      qdbus_(std::move(qdbus)),
      fallback_(std::move(fallback)) {}

KDialogReporter::~KDialogReporter() { Close(); }

void KDialogReporter::Start() {
  std::lock_guard lock(mu_);
  auto run = runDialog(kdialog_, {"--title", options_.Title, "--icon", kWindowIcon, "--progressbar",
                                  qtRichText(sanitizeLinuxText(options_.InitialStatus)), "100"});
  std::vector<std::string> reference;
  if (run && run->status.Success()) {
    // TrimSpace drops the newline after the output and empty pieces are skipped, so extra spaces
    // between the two words do no harm.
    for (const std::string& word : base::Split(std::string(base::TrimSpace(run->output)), ' '))
      if (!word.empty()) reference.push_back(word);
  }
  if (reference.size() != 2) {
    fallback_->Start();
    return;
  }
  service_ = reference[0];
  object_ = reference[1];
  helper_ = helperOf(service_);
  open_ = true;
  // Without a known pid there is no watcher, so gone_ stays false and the handler is never called.
  // The new thread first waits for mu_, which Start still holds.
  if (helper_ > 0) watcher_ = std::thread(&KDialogReporter::watch, this);
}

void KDialogReporter::watch() {
  // The handler is copied out and called after the lock ends because it may call Close, which
  // takes mu_ itself. Nothing of the object is touched after the call.
  std::function<void()> handler;
  {
    std::unique_lock lock(mu_);
    while (!closing_) {
      if (processEnded(helper_)) {
        gone_ = true;
        open_ = false;
        if (!fired_ && handler_) {
          fired_ = true;
          handler = handler_;
        }
        break;
      }
      // The wait releases mu_ between polls, and Close ends it early through closing_.
      changed_.wait_for(lock, kWatchInterval, [this] { return closing_; });
    }
  }
  if (handler) handler();
}

void KDialogReporter::OnWindowClosed(std::function<void()> handler) {
  std::function<void()> now;
  {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
    // The helper ended before a handler was there. fired_ is shared with watch, so whichever side
    // sets it first makes the one call.
    if (gone_ && !closing_ && !fired_ && handler_) {
      fired_ = true;
      now = handler_;
    }
  }
  if (now) now();
}

bool KDialogReporter::callLocked(const std::vector<std::string>& args) {
  std::vector<std::string> full = {service_, object_};
  full.insert(full.end(), args.begin(), args.end());
  auto run = runDialog(qdbus_, full);
  return run && run->status.Success();
}

bool KDialogReporter::setLabel(const std::string& status, int64_t percent) {
  std::lock_guard lock(mu_);
  if (!open_) return false;
  bool ok = callLocked({"setLabelText", qtRichText(sanitizeLinuxText(status))});
  // The value is sent even if the label failed; either failure makes the result false. A negative
  // percent leaves the bar's value as it is.
  if (percent >= 0) ok = callLocked({"Set", "", "value", std::to_string(percent)}) && ok;
  return ok;
}

void KDialogReporter::Indeterminate(const std::string& status) {
  if (!setLabel(status, -1)) fallback_->writeStatus(status, -1);
}

void KDialogReporter::Status(const std::string& status) { Indeterminate(status); }

void KDialogReporter::Progress(const std::string& status, int64_t completed, int64_t total) {
  int64_t percent = 0;
  // 50 of 200 gives 25, while 200 of 200 gives 100 and is held to 99.
  if (total > 0 && completed > 0) percent = std::min<int64_t>(completed * 100 / total, 99);
  if (!setLabel(status, percent)) fallback_->Progress(status, completed, total);
}

void KDialogReporter::Close() {
  std::thread watcher;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    if (open_) (void)callLocked({"close"});
    open_ = false;
    // Taking the thread out under the lock leaves a second Close nothing to join. The join itself
    // must come after unlocking, since watch needs mu_ to see closing_.
    watcher = std::move(watcher_);
  }
  changed_.notify_all();
  if (!watcher.joinable()) return;
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();  // the handler itself closes the reporter
  } else {
    watcher.join();
  }
}

std::string KDialogReporter::Failure(const std::string& message, const std::string& details,
                                     const std::vector<Link>& links) {
  Close();
  return fallback_->Failure(message, details, links);
}

void KDialogReporter::Notice(const std::string& text) { fallback_->Notice(text); }

}  // namespace progress
