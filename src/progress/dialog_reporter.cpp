#include "progress/dialog_reporter.h"

#include "progress/failure_dialogs.h"
#include "progress/texts.h"

namespace progress {

LinuxReporter::LinuxReporter(WindowOptions options, std::string dialog,
                             std::shared_ptr<LinuxFallbackReporter> fallback)
    : options_(std::move(options)), dialog_(std::move(dialog)), fallback_(std::move(fallback)) {}

void LinuxReporter::Start() {
  std::lock_guard lock(mu_);
  base::SpawnOptions spawn;
  spawn.program = dialog_;
  spawn.args = {"--progress",   "--title", options_.Title, "--text", options_.InitialStatus,
                "--percentage", "0",       "--width",      "560",    "--no-cancel",
                "--auto-close"};
  spawn.input = base::SpawnOptions::Input::Pipe;
  spawn.output = base::SpawnOptions::Output::Null;
  spawn.errors = base::SpawnOptions::Output::Null;
  auto process = base::Process::Spawn(spawn);
  if (!process) {
    fallback_->Start();
    return;
  }
  cmd_ = std::move(*process);
  inputOpen_ = true;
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
  if (total > 0 && completed > 0) percent = std::min<int64_t>(completed * 100 / total, 100);
  bool delivered = false;
  {
    std::lock_guard lock(mu_);
    if (inputOpen_) {
      bool textWritten = cmd_->WriteInput("# " + sanitizeLinuxText(status) + "\n").has_value();
      bool percentWritten = cmd_->WriteInput(formatPercent(percent) + "\n").has_value();
      delivered = textWritten && percentWritten;
    }
  }
  if (!delivered) fallback_->Progress(status, completed, total);
}

void LinuxReporter::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void LinuxReporter::closeLocked() {
  if (inputOpen_) {
    (void)cmd_->WriteInput("100\n");
    cmd_->CloseInput();
    inputOpen_ = false;
  }
  if (cmd_) {
    (void)cmd_->Wait();
    cmd_.reset();
  }
}

std::string LinuxReporter::Failure(const std::string& message, const std::string& details,
                                   const std::vector<Link>& links) {
  {
    std::lock_guard lock(mu_);
    closeLocked();
  }
  QuestionDialog question = zenityFailureArgs(options_, combineFailureMessage(message, details), links);
  auto run = base::RunCapture(dialog_, question.args);
  if (std::optional<std::string> answer = readZenityAnswer(run, question.links)) return *answer;
  return fallback_->Failure(message, details, links);
}

}  // namespace progress
