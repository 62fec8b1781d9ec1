/*
 * Builds the command lines for notice boxes, runs them through runDialog and judges from the exit
 * status whether the user saw the notice. The zenity and yad runners report that as a bool, while
 * the fallback chain uses it to decide whether to try the next program.
 */
#include "progress/notice_dialogs.h"

#include <algorithm>

#include "base/process.h"
#include "progress/failure_dialogs.h"
#include "progress/run_dialog.h"
#include "progress/texts.h"

namespace progress {

namespace {

// The code counts only after a normal exit; a program that failed to start or was killed is not a
// dismissal, whatever the list holds.
bool dismissed(const base::Result<base::RunResult>& run, std::initializer_list<int> codes) {
  if (!run || !run->status.exited) return false;
  for (int code : codes)
    if (run->status.code == code) return true;
  return false;
}

}  // namespace

std::vector<std::string> zenityNoticeArgs(const WindowOptions& options, const std::string& text) {
  return {"--info",          "--title",      options.Title,
          "--text",          wrapText(text), "--ok-label",
          options.CloseText, "--no-markup",  std::string("--window-icon=") + kWindowIcon};
}

std::vector<std::string> yadNoticeArgs(const WindowOptions& options, const std::string& text) {
  return {"--title",
          options.Title,
          "--text",
          wrapText(text),
          "--no-markup",
          "--image=dialog-information",
          std::string("--window-icon=") + kWindowIcon,
          "--button=" + options.CloseText + ":" + std::to_string(kYadClose)};
}

bool runZenityNotice(const std::string& program, const WindowOptions& options, const std::string& text) {
  return dismissed(runDialog(program, zenityNoticeArgs(options, text)), {0, 1});
}

bool runYadNotice(const std::string& yad, const WindowOptions& options, const std::string& text) {
  return dismissed(runDialog(yad, yadNoticeArgs(options, text)), {0, kYadClose, kYadWindowClosed});
}

void showFallbackNotice(const WindowOptions& options, const std::string& text) {
  if (auto kdialog = base::LookPath("kdialog")) {
    auto run = runDialog(
        *kdialog, {"--title", options.Title, "--msgbox", qtRichText(wrapText(text)), "--icon", kWindowIcon});
    // Another exit status means the box may not have been shown, so the chain goes on to xmessage.
    if (dismissed(run, {0, 1, 2})) return;
  }
  if (auto xmessage = base::LookPath("xmessage")) {
    std::string button = options.CloseText;  // a comma would end the button's label
    std::replace(button.begin(), button.end(), ',', ' ');
    // The ":0" makes xmessage exit with 0 for this button instead of its default numbering from
    // 101.
    auto run = runDialog(*xmessage, {"-center", "-title", options.Title, "-buttons", button + ":0",
                                     wrapText(text), "-xrm", "*international: true"});
    // Having been started and waited for is enough here; the exit status is not looked at.
    if (run) return;
  }
  // Last in the chain, so its result changes nothing.
  if (auto notifySend = base::LookPath("notify-send")) {
    (void)runDialog(*notifySend, {"--expire-time=15000", "--icon=" + std::string(kWindowIcon), options.Title,
                                  escapeMarkup(text)});
  }
}

}  // namespace progress
