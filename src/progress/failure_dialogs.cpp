/*
 * Turns one failure into command lines for several dialog programs and reads the user's choice
 * back from the exit status or output. Each route filters the links with actionableLinuxLinks, and
 * the answer must be read against that same filtered list, since buttons and menu entries are
 * matched to links by position or label. For zenity and yad, building and reading are separate
 * functions: the caller runs the dialog between them and passes on QuestionDialog::links.
 * runKDialog and runXMessage do all the steps themselves. A chosen link goes through
 * handleLinuxLink, whose result is the answer.
 */
#include "progress/failure_dialogs.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/strings.h"
#include "progress/links.h"
#include "progress/run_dialog.h"
#include "progress/texts.h"

namespace progress {

namespace {

// A whole decimal integer with an optional sign, as a menu answer is printed.
std::optional<int64_t> parseInteger(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return base::ParseDecimal<int64_t>(s);
}

std::string chooseLink(const std::vector<Link>& links, int64_t index) {
  // Callers work the index out from a program's exit status or output, so it can fall outside the
  // list; such a choice counts as closing.
  if (index < 0 || index >= static_cast<int64_t>(links.size())) return "";
  return handleLinuxLink(links[static_cast<size_t>(index)]);
}

}  // namespace

QuestionDialog zenityFailureArgs(const WindowOptions& options, const std::string& text,
                                 const std::vector<Link>& links) {
  QuestionDialog dialog;
  dialog.links = actionableLinuxLinks(links);
  dialog.args = {"--question",
                 "--title",
                 options.Title,
                 "--text",
                 wrapText(text),
                 "--width",
                 "620",
                 "--ok-label",
                 dialog.links.empty() ? options.CloseText : dialog.links.front().Label,
                 "--cancel-label",
                 options.CloseText};
  // Starts at 1 because link 0 already has the OK button: three links give OK and two extra
  // buttons.
  for (size_t i = 1; i < dialog.links.size(); ++i) {
    dialog.args.push_back("--extra-button");
    dialog.args.push_back(dialog.links[i].Label);
  }
  for (const char* extra : {"--no-markup", "--icon-name=dialog-error"}) dialog.args.push_back(extra);
  dialog.args.push_back(std::string("--window-icon=") + kWindowIcon);
  return dialog;
}

std::optional<std::string> readZenityAnswer(const base::Result<base::RunResult>& run,
                                            const std::vector<Link>& links) {
  if (!run || !run->status.exited) return std::nullopt;
  if (run->status.code != 0 && run->status.code != 1) return std::nullopt;
  std::string_view output = base::TrimSpace(run->output);
  // Without output the status alone decides: 1 is cancel, 0 is the OK button, which stands for the
  // first link or, with no links, for closing.
  if (output.empty()) {
    if (run->status.code == 1) return "";  // Cancel, Escape or the window closed
    return links.empty() ? "" : handleLinuxLink(links.front());
  }
  // The first link is the OK button, which prints nothing; an extra button prints its label
  // (zenity 3.44 with exit status 1, older versions with 0).
  auto match = std::find_if(links.begin() + (links.empty() ? 0 : 1), links.end(),
                            [&](const Link& link) { return link.Label == output; });
  // Output that matches no label is still an answer, so the caller shows no second dialog.
  if (match == links.end()) return "";
  return handleLinuxLink(*match);
}

QuestionDialog yadFailureArgs(const WindowOptions& options, const std::string& text,
                              const std::vector<Link>& links) {
  QuestionDialog dialog;
  dialog.links = actionableLinuxLinks(links);
  dialog.args = {"--title",
                 options.Title,
                 "--text",
                 wrapText(text),
                 "--width",
                 "620",
                 "--no-markup",
                 "--image=dialog-error",
                 std::string("--window-icon=") + kWindowIcon};
  // Two links get statuses 10 and 11, clear of the closing button's 1.
  for (size_t i = 0; i < dialog.links.size(); ++i)
    dialog.args.push_back(fmt::format("--button={}:{}", dialog.links[i].Label, kYadFirstLink + i));
  dialog.args.push_back(fmt::format("--button={}:{}", options.CloseText, kYadClose));
  return dialog;
}

std::optional<std::string> readYadAnswer(const base::Result<base::RunResult>& run,
                                         const std::vector<Link>& links) {
  if (!run || !run->status.exited) return std::nullopt;
  int code = run->status.code;
  if (code == kYadClose || code == kYadWindowClosed) return "";
  // With two links, 11 gives index 1, while 12 belongs to no button offered and counts as no
  // answer.
  if (code < kYadFirstLink || code - kYadFirstLink >= static_cast<int>(links.size())) return std::nullopt;
  return chooseLink(links, code - kYadFirstLink);
}

DialogAnswer runKDialog(const std::string& kdialog, const WindowOptions& options, const std::string& text,
                        const std::vector<Link>& links) {
  std::vector<Link> actionable = actionableLinuxLinks(links);
  std::string shown = qtRichText(wrapText(text));
  if (actionable.empty()) {
    auto run = runDialog(kdialog, {"--title", options.Title, "--error", shown, "--icon", kWindowIcon});
    // 0: OK; 1 and 2: dismissed otherwise (Escape, the window closed).
    return {"", run && run->status.exited && run->status.code >= 0 && run->status.code <= 2};
  }
  std::vector<std::string> args = {"--title", options.Title, "--menu", shown};
  // Each entry is a tag and a label; kdialog prints the chosen tag. Counting from 1 leaves 0 for
  // the closing entry.
  for (size_t i = 0; i < actionable.size(); ++i) {
    args.push_back(std::to_string(i + 1));
    args.push_back(actionable[i].Label);
  }
  args.push_back("0");
  args.push_back(options.CloseText);
  args.push_back("--icon");
  args.push_back(kWindowIcon);
  auto run = runDialog(kdialog, args);
  if (!run || !run->status.exited) return {"", false};
  if (run->status.code == 1) return {"", true};  // cancelled, Escape or the window closed
  if (run->status.code != 0) return {"", false};
  // Anything but a link's number (the closing entry "0", unexpected output) closes quietly.
  std::optional<int64_t> item = parseInteger(base::TrimSpace(run->output));
  // Tag 2 becomes index 1; the range check comes before the subtraction, so only offered links are
  // looked up.
  if (!item || *item < 1 || *item > static_cast<int64_t>(actionable.size())) return {"", true};
  return {chooseLink(actionable, *item - 1), true};
}

DialogAnswer runXMessage(const std::string& xmessage, const WindowOptions& options, const std::string& text,
                         const std::vector<Link>& links) {
  std::vector<Link> actionable = actionableLinuxLinks(links);
  // xmessage separates buttons with commas and a label from its exit status with a colon.
  std::vector<std::string> buttons;
  for (size_t i = 0; i < actionable.size(); ++i) {
    // A comma left in the label would split one button into two in the joined -buttons list.
    std::string label = actionable[i].Label;
    std::replace(label.begin(), label.end(), ',', ' ');
    // The offset keeps link statuses apart from 0, the closing button, and from 1, which xmessage
    // itself returns when its window is closed from outside.
    buttons.push_back(fmt::format("{}:{}", label, i + 10));
  }
  buttons.push_back(options.CloseText + ":0");
  auto run = runDialog(xmessage, {"-center", "-title", options.Title, "-buttons", base::Join(buttons, ","),
                                  wrapText(text), "-xrm", "*international: true"});
  if (!run) return {"", false};
  if (!run->status.exited) return {"", true};
  if (run->status.code == 0) return {"", true};
  // Status 11 gives index 1; status 1 gives -9, which chooseLink turns into "".
  return {chooseLink(actionable, run->status.code - 10), true};
}

}  // namespace progress
