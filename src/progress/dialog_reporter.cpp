/*
 * Runs one dialog program as a child process and writes status and percentage lines to its
 * standard input. Start spawns it together with a watcher thread that waits for its exit;
 * closing_, exited_ and fired_, guarded by mu_, decide whether that exit calls the handler. Status
 * text the window does not take goes to the fallback reporter. Close ends the window through
 * closeLocked, and Failure calls Close first, then runs a second dialog of the same program to get
 * the user's answer.
 */
#include "progress/dialog_reporter.h"

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "progress/failure_dialogs.h"
#include "progress/notice_dialogs.h"
#include "progress/run_dialog.h"
#include "progress/texts.h"

namespace progress {

namespace {

// How long Close waits for the window's program after "100", and after asking it to end.
constexpr std::chrono::seconds kExitWait{10};
constexpr std::chrono::seconds kTerminateWait{5};

}  // namespace

LinuxReporter::LinuxReporter(WindowOptions options, std::string dialog,
                             std::shared_ptr<LinuxFallbackReporter> fallback)
    : options_(std::move(options)), dialog_(std::move(dialog)), fallback_(std::move(fallback)) {}

LinuxReporter::~LinuxReporter() { Close(); }

bool LinuxReporter::isYad() const { return std::filesystem::path(dialog_).filename() == "yad"; }

void LinuxReporter::Start() {
  std::lock_guard lock(mu_);
  base::SpawnOptions spawn;
  spawn.program = dialog_;
  std::string icon = std::string("--window-icon=") + kWindowIcon;
  if (isYad()) {
    // yad shows the "#" lines in its bar; a --text label would keep the first status forever.
    spawn.args = {
        "--progress", "--title", options_.Title, "--progress-text", options_.InitialStatus, "--percentage",
        "0",          "--width", "560",          "--no-buttons",    "--auto-close",         "--no-markup",
        icon};
  } else {
    spawn.args = {
        "--progress", "--title", options_.Title, "--text",      options_.InitialStatus, "--percentage",
        "0",          "--width", "560",          "--no-cancel", "--auto-close",         "--no-markup",
        icon};
  }
  spawn.input = base::SpawnOptions::Input::Pipe;
  spawn.output = base::SpawnOptions::Output::Null;
  spawn.errors = base::SpawnOptions::Output::Null;
  auto process = base::Process::Spawn(spawn);
  // cmd_ stays empty and inputOpen_ false here, so later status calls go to the fallback and Close
  // has no program to wait for.
  if (!process) {
    fallback_->Start();
    return;
  }
  cmd_ = std::make_shared<base::Process>(std::move(*process));
  inputOpen_ = true;
  watcher_ = std::thread(&LinuxReporter::watch, this, cmd_);
}

void LinuxReporter::watch(std::shared_ptr<base::Process> process) {
  (void)process->Wait();
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    exited_ = true;
    if (!closing_ && !fired_ && handler_) {
      fired_ = true;
      // Only a copy is taken under mu_; it runs after the unlock because a handler that calls
      // Close locks mu_ again.
      handler = handler_;
    }
  }
  exitedChanged_.notify_all();
  if (handler) handler();
}

void LinuxReporter::OnWindowClosed(std::function<void()> handler) {
  std::function<void()> now;
  {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
    // The program may have gone before a handler was registered; watch then left fired_ false, so
    // the call is made here, on the caller's thread.
    if (exited_ && !closing_ && !fired_ && handler_) {
      fired_ = true;
      now = handler_;
    }
  }
  if (now) now();
}

bool LinuxReporter::writeText(const std::string& text) {
  std::lock_guard lock(mu_);
  if (!inputOpen_) return false;
  return cmd_->WriteInput("# " + sanitizeLinuxText(text) + "\n").has_value();
}

void LinuxReporter::Indeterminate(const std::string& status) {
  if (!writeText(status)) fallback_->writeStatus(status, -1);
}

void LinuxReporter::Status(const std::string& status) { Indeterminate(status); }

void LinuxReporter::Progress(const std::string& status, int64_t completed, int64_t total) {
  int64_t percent = 0;
  // 1 of 3 gives 33; 3 of 3 gives 100, which is held to 99.
  if (total > 0 && completed > 0) percent = std::min<int64_t>(completed * 100 / total, kStagePercentCap);
  bool delivered = false;
  {
    std::lock_guard lock(mu_);
    if (inputOpen_) {
      bool textWritten = cmd_->WriteInput("# " + sanitizeLinuxText(status) + "\n").has_value();
      bool percentWritten = cmd_->WriteInput(formatPercent(percent) + "\n").has_value();
      delivered = textWritten && percentWritten;
    }
  }
  // One failed write of the two is enough to repeat the whole status on the fallback, which works
  // out its own percentage without the cap of 99.
  if (!delivered) fallback_->Progress(status, completed, total);
}

void LinuxReporter::Close() {
  std::unique_lock lock(mu_);
  std::thread watcher = closeLocked(lock);
  lock.unlock();
  // The join comes after the unlock, since a handler still running on the watcher may itself need
  // mu_.
  joinOutside(std::move(watcher));
}

std::thread LinuxReporter::closeLocked(std::unique_lock<std::mutex>& lock) {
  // Set before the waits below, which release mu_: the watcher can then take the lock, find
  // closing_ set and leave the handler uncalled.
  closing_ = true;
  if (inputOpen_) {
    (void)cmd_->WriteInput("100\n");
    cmd_->CloseInput();
    inputOpen_ = false;
  }
  if (cmd_) {
    // A program that does not go after "100" and the end of its input would hold the run.
    if (!exitedChanged_.wait_for(lock, kExitWait, [this] { return exited_; })) {
      ::kill(cmd_->Pid(), SIGTERM);
      if (!exitedChanged_.wait_for(lock, kTerminateWait, [this] { return exited_; }))
        ::kill(cmd_->Pid(), SIGKILL);
      // This wait has no time limit: it ends when the watcher's Wait returns after the kill and
      // sets exited_.
      exitedChanged_.wait(lock, [this] { return exited_; });
    }
    cmd_.reset();
  }
  return std::move(watcher_);
}

void LinuxReporter::joinOutside(std::thread watcher) {
  if (!watcher.joinable()) return;
  // The handler itself may close the reporter: its own thread cannot wait for itself.
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
  } else {
    watcher.join();
  }
}

std::string LinuxReporter::Failure(const std::string& message, const std::string& details,
                                   const std::vector<Link>& links) {
  Close();  // the progress window is gone before the failure dialog is shown
  std::string text = combineFailureMessage(message, details);
  std::optional<std::string> answer;
  if (isYad()) {
    QuestionDialog dialog = yadFailureArgs(options_, text, links);
    answer = readYadAnswer(runDialog(dialog_, dialog.args), dialog.links);
  } else {
    QuestionDialog dialog = zenityFailureArgs(options_, text, links);
    answer = readZenityAnswer(runDialog(dialog_, dialog.args), dialog.links);
  }
  // An empty string is an answer too (the user closed the dialog); only nullopt moves on to the
  // fallback's dialogs.
  if (answer) return *answer;
  return fallback_->Failure(message, details, links);
}

void LinuxReporter::Notice(const std::string& text) {
  // Only the text is written through the fallback; its Notice would also open a dialog ahead of
  // this program's own.
  fallback_->writeText(text);
  if (!linuxDisplayAvailable()) return;
  bool shown = isYad() ? runYadNotice(dialog_, options_, text) : runZenityNotice(dialog_, options_, text);
  if (!shown) showFallbackNotice(options_, text);
}

}  // namespace progress
