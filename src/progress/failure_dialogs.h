// The failure dialogs: the question dialog of the zenity family (zenity, qarma, yad), the
// kdialog menu and the xmessage buttons. Each offers the actionable links and the closing
// button, and turns the user's choice into the chosen link's Action or "".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/result.h"
#include "progress/reporter.h"

namespace progress {

struct QuestionDialog {
  std::vector<std::string> args;  // arguments after the program name
  std::vector<Link> links;        // the actionable links, in the order of the buttons
};

// The question dialog: OK is the first actionable link (CloseText when there is none),
// cancel is CloseText, and every further link is an extra button.
QuestionDialog zenityFailureArgs(const WindowOptions& options, const std::string& text,
                                 const std::vector<Link>& links);

// The answer of a question dialog run as `run`: exit status 1 gives ""; exit status 0 with
// no output chooses the first link, with output the later link of that label. nullopt when
// the dialog gave no answer (failed to run, killed, another exit status); the caller then
// shows the failure another way.
std::optional<std::string> readZenityAnswer(const base::Result<base::RunResult>& run,
                                            const std::vector<Link>& links);

struct DialogAnswer {
  std::string action;  // the chosen link's Action, or ""
  bool shown = false;  // false: the dialog could not be shown; try the next program
};

// A kdialog menu of the actionable links and the closing entry "0", or an error box when
// there is no link. A failed run or a non-zero exit counts as not shown.
DialogAnswer runKDialog(const std::string& kdialog, const WindowOptions& options, const std::string& text,
                        const std::vector<Link>& links);

// An xmessage box with a button per actionable link (exit status 10, 11, ...) and the
// closing button (exit status 0). It counts as shown whenever it ran.
DialogAnswer runXMessage(const std::string& xmessage, const WindowOptions& options, const std::string& text,
                         const std::vector<Link>& links);

}  // namespace progress
