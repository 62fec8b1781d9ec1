#include "progress/dialog_reporter.h"

#include "progress/failure_dialogs.h"
#include "progress/texts.h"

namespace progress {

linuxReporter::linuxReporter(WindowOptions options, std::string dialog,
                             std::shared_ptr<linuxFallbackReporter> fallback)
    : options_(std::move(options)), dialog_(std::move(dialog)), fallback_(std::move(fallback)) {}

void linuxReporter::Start() {
  std::lock_guard lock(mu_);
  base::SpawnOptions spawn;
  spawn.program = dialog_;
  spawn.args = {"--progress",   "--title", options_.Title, "--text", options_.InitialStatus,
                "--percentage", "0",       "--width",      "560",    "--no-cancel",
                "--auto-close"};
  spawn.input = base::SpawnOptions::Input::Pipe;
  spawn.output = base::SpawnOptions::Output::Null;
  spawn.errors = base::SpawnOptions::Output::Null;
  auto process = base::Process::spawn(spawn);
  if (!process) {
    fallback_->Start();
    return;
  }
  cmd_ = std::move(*process);
  inputOpen_ = true;
}

bool linuxReporter::writeText(const std::string& text) {
  std::lock_guard lock(mu_);
  if (!inputOpen_) return false;
  return cmd_->write_input("# " + sanitizeLinuxText(text) + "\n").has_value();
}

void linuxReporter::Indeterminate(const std::string& status) {
  if (!writeText(status)) fallback_->writeStatus(status, -1);
}

void linuxReporter::Status(const std::string& status) { Indeterminate(status); }

void linuxReporter::Progress(const std::string& status, int64_t completed, int64_t total) {
  int64_t percent = 0;
  if (total > 0 && completed > 0) percent = std::min<int64_t>(completed * 100 / total, 100);
  bool delivered = false;
  {
    std::lock_guard lock(mu_);
    if (inputOpen_) {
      bool textWritten = cmd_->write_input("# " + sanitizeLinuxText(status) + "\n").has_value();
      bool percentWritten = cmd_->write_input(formatPercent(percent) + "\n").has_value();
      delivered = textWritten && percentWritten;
    }
  }
  if (!delivered) fallback_->Progress(status, completed, total);
}

void linuxReporter::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void linuxReporter::closeLocked() {
  if (inputOpen_) {
    (void)cmd_->write_input("100\n");
    cmd_->close_input();
    inputOpen_ = false;
  }
  if (cmd_) {
    (void)cmd_->wait();
    cmd_.reset();
  }
}

std::string linuxReporter::Failure(const std::string& message, const std::string& details,
                                   const std::vector<Link>& links) {
  {
    std::lock_guard lock(mu_);
    closeLocked();
  }
  QuestionDialog question = zenityFailureArgs(options_, combineFailureMessage(message, details), links);
  auto run = base::run_capture(dialog_, question.args);
  if (std::optional<std::string> answer = readZenityAnswer(run, question.links)) return *answer;
  return fallback_->Failure(message, details, links);
}

}  // namespace progress
