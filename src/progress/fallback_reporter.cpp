/*
 * Writes status and failure text as plain lines to a descriptor and, when a display is available,
 * looks for installed programs to show failures and notices. The status methods all end in
 * writeStatus, which drops repeats by comparing with the last status it wrote; writeText neither
 * reads nor changes that memory. Both lock mu_ themselves, so a caller inside this class must not
 * hold it, and the dialogs run with it released.
 */
#include "progress/fallback_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "base/process.h"
#include "progress/failure_dialogs.h"
#include "progress/links.h"
#include "progress/notice_dialogs.h"
#include "progress/run_dialog.h"
#include "progress/texts.h"

namespace progress {

LinuxFallbackReporter::LinuxFallbackReporter(WindowOptions options, int output)
    : options_(std::move(options)), output_(output) {}

void LinuxFallbackReporter::Start() { writeStatus(options_.InitialStatus, -1); }

void LinuxFallbackReporter::Indeterminate(const std::string& status) { writeStatus(status, -1); }

void LinuxFallbackReporter::Status(const std::string& status) { writeStatus(status, -1); }

void LinuxFallbackReporter::Progress(const std::string& status, int64_t completed, int64_t total) {
  int64_t percent = -1;
  if (total > 0) percent = std::clamp<int64_t>(completed * 100 / total, 0, 100);
  writeStatus(status, percent);
}

void LinuxFallbackReporter::writeStatus(const std::string& text, int64_t percent) {
  std::string line = sanitizeLinuxText(text);
  std::lock_guard lock(mu_);
  if (line == lastMessage_) {
    // The comparison is with the last percentage written, not the last one passed in: after 40, a
    // 44 is skipped (both give 8) and 45 is written (9).
    bool sameBand = percent >= 0 && lastPercent_ >= 0 && percent / 5 == lastPercent_ / 5;
    if (percent == -1 || percent == lastPercent_ || sameBand) return;
  }
  lastMessage_ = line;
  lastPercent_ = percent;
  if (percent >= 0) line += fmt::format(" ({}%)", percent);
  (void)base::WriteAll(output_, line + "\n");
}

void LinuxFallbackReporter::writeText(const std::string& text) {
  std::lock_guard lock(mu_);
  (void)base::WriteAll(output_, text + "\n");
}

void LinuxFallbackReporter::Notice(const std::string& text) {
  writeText(text);
  if (linuxDisplayAvailable()) showFallbackNotice(options_, text);
}

std::string LinuxFallbackReporter::Failure(const std::string& message, const std::string& details,
                                           const std::vector<Link>& links) {
  std::string text = combineFailureMessage(message, details);
  // In a terminal the links cannot be clicked: their addresses are written out.
  std::string written = text + "\n";
  for (const Link& link : actionableLinuxLinks(links))
    if (!link.URL.empty()) written += link.Label + ": " + link.URL + "\n";
  // Drops the final newline, which writeText adds back.
  writeText(written.substr(0, written.size() - 1));
  if (!linuxDisplayAvailable()) return "";
  if (auto kdialog = base::LookPath("kdialog")) {
    DialogAnswer answer = runKDialog(*kdialog, options_, text, links);
    // An empty action with shown set ends the search too: the user closed that dialog and is not
    // asked again.
    if (answer.shown) return answer.action;
  }
  if (auto xmessage = base::LookPath("xmessage")) {
    DialogAnswer answer = runXMessage(*xmessage, options_, text, links);
    if (answer.shown) return answer.action;
  }
  if (auto notifySend = base::LookPath("notify-send")) {
    // The body is markup to the notification server.
    (void)runDialog(*notifySend, {"--urgency=critical", "--expire-time=15000", options_.Title,
                                  escapeMarkup(text), std::string("--icon=") + kWindowIcon});
  }
  // The notification's result is not read, so reaching this point gives the same answer as closing
  // a dialog.
  return "";
}

}  // namespace progress
