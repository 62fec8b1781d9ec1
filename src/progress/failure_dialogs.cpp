#include "progress/failure_dialogs.h"

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "progress/links.h"

namespace progress {

namespace {

// A whole decimal integer with an optional sign, as a menu answer is printed.
std::optional<int64_t> parseInteger(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string chooseLink(const std::vector<Link>& links, int64_t index) {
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
                 text,
                 "--width",
                 "620",
                 "--ok-label",
                 dialog.links.empty() ? options.CloseText : dialog.links.front().Label,
                 "--cancel-label",
                 options.CloseText};
  for (size_t i = 1; i < dialog.links.size(); ++i) {
    dialog.args.push_back("--extra-button");
    dialog.args.push_back(dialog.links[i].Label);
  }
  return dialog;
}

std::optional<std::string> readZenityAnswer(const base::Result<base::RunResult>& run,
                                            const std::vector<Link>& links) {
  if (!run || !run->status.exited) return std::nullopt;
  if (run->status.code == 1) return "";
  if (run->status.code != 0) return std::nullopt;
  std::string_view output = base::TrimSpace(run->output);
  if (output.empty()) return links.empty() ? "" : handleLinuxLink(links.front());
  // The first link is the OK button, which prints nothing; the extra buttons print their label.
  auto match = std::find_if(links.begin() + (links.empty() ? 0 : 1), links.end(),
                            [&](const Link& link) { return link.Label == output; });
  if (match == links.end()) return "";
  return handleLinuxLink(*match);
}

DialogAnswer runKDialog(const std::string& kdialog, const WindowOptions& options, const std::string& text,
                        const std::vector<Link>& links) {
  std::vector<Link> actionable = actionableLinuxLinks(links);
  if (actionable.empty()) {
    auto run = base::RunCapture(kdialog, {"--title", options.Title, "--error", text});
    return {"", run && run->status.Success()};
  }
  std::vector<std::string> args = {"--title", options.Title, "--menu", text};
  for (size_t i = 0; i < actionable.size(); ++i) {
    args.push_back(std::to_string(i + 1));
    args.push_back(actionable[i].Label);
  }
  args.push_back("0");
  args.push_back(options.CloseText);
  auto run = base::RunCapture(kdialog, args);
  if (!run || !run->status.Success()) return {"", false};
  // Anything but a link's number (the closing entry "0", unexpected output) closes quietly.
  std::optional<int64_t> item = parseInteger(base::TrimSpace(run->output));
  if (!item || *item < 1 || *item > static_cast<int64_t>(actionable.size())) return {"", true};
  return {chooseLink(actionable, *item - 1), true};
}

DialogAnswer runXMessage(const std::string& xmessage, const WindowOptions& options, const std::string& text,
                         const std::vector<Link>& links) {
  std::vector<Link> actionable = actionableLinuxLinks(links);
  // xmessage separates buttons with commas and a label from its exit status with a colon.
  std::vector<std::string> buttons;
  for (size_t i = 0; i < actionable.size(); ++i) {
    std::string label = actionable[i].Label;
    std::replace(label.begin(), label.end(), ',', ' ');
    buttons.push_back(fmt::format("{}:{}", label, i + 10));
  }
  buttons.push_back(options.CloseText + ":0");
  auto run = base::RunCapture(
      xmessage, {"-center", "-title", options.Title, "-buttons", base::Join(buttons, ","), text});
  if (!run) return {"", false};
  if (!run->status.exited) return {"", true};
  if (run->status.code == 0) return {"", true};
  return {chooseLink(actionable, run->status.code - 10), true};
}

}  // namespace progress
