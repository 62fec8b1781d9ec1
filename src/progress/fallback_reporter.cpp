#include "progress/fallback_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/process.h"
#include "progress/failure_dialogs.h"
#include "progress/texts.h"

namespace progress {

linuxFallbackReporter::linuxFallbackReporter(WindowOptions options, int output)
    : options_(std::move(options)), output_(output) {}

void linuxFallbackReporter::Start() { writeStatus(options_.InitialStatus, -1); }

void linuxFallbackReporter::Indeterminate(const std::string& status) { writeStatus(status, -1); }

void linuxFallbackReporter::Status(const std::string& status) { writeStatus(status, -1); }

void linuxFallbackReporter::Progress(const std::string& status, int64_t completed, int64_t total) {
  int64_t percent = -1;
  if (total > 0) percent = std::clamp<int64_t>(completed * 100 / total, 0, 100);
  writeStatus(status, percent);
}

void linuxFallbackReporter::writeStatus(const std::string& text, int64_t percent) {
  std::string line = sanitizeLinuxText(text);
  std::lock_guard lock(mu_);
  if (line == lastMessage_) {
    bool sameBand = percent >= 0 && lastPercent_ >= 0 && percent / 5 == lastPercent_ / 5;
    if (percent == -1 || percent == lastPercent_ || sameBand) return;
  }
  lastMessage_ = line;
  lastPercent_ = percent;
  if (percent >= 0) line += fmt::format(" ({}%)", percent);
  writeAll(line + "\n");
}

void linuxFallbackReporter::writeAll(const std::string& data) {
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(output_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string linuxFallbackReporter::Failure(const std::string& message, const std::string& details,
                                           const std::vector<Link>& links) {
  std::string text = combineFailureMessage(message, details);
  writeAll(text + "\n");
  if (!linuxDisplayAvailable()) return "";
  if (auto kdialog = base::look_path("kdialog")) {
    DialogAnswer answer = runKDialog(*kdialog, options_, text, links);
    if (answer.shown) return answer.action;
  }
  if (auto xmessage = base::look_path("xmessage")) {
    DialogAnswer answer = runXMessage(*xmessage, options_, text, links);
    if (answer.shown) return answer.action;
  }
  if (auto notifySend = base::look_path("notify-send")) {
    (void)base::run_capture(*notifySend, {"--urgency=critical", "--expire-time=15000", options_.Title, text});
  }
  return "";
}

}  // namespace progress
