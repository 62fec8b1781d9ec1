// The failure dialogs: the question dialog of zenity and qarma, yad's dialog with a button
// per link, the kdialog menu and the xmessage buttons. Each offers the actionable links and
// the closing button, and turns the user's choice into the chosen link's Action or "".
// Every text is shown as written (no markup) and wrapped to a readable width.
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
// cancel is CloseText, and every further link is an extra button; then --no-markup, the
// error icon and the program's window icon. The text is wrapped (wrapText).
QuestionDialog zenityFailureArgs(const WindowOptions& options, const std::string& text,
                                 const std::vector<Link>& links);

// The answer of a question dialog run as `run`, as zenity 3.44 answers: exit status 0 with
// no output is OK (the first link); exit status 1 with the label of an extra button chooses
// that link, exit status 1 otherwise (Cancel, Escape, the window closed) gives "". nullopt
// when the dialog gave no answer (failed to run, killed, another exit status); the caller
// then shows the failure another way.
std::optional<std::string> readZenityAnswer(const base::Result<base::RunResult>& run,
                                            const std::vector<Link>& links);

// yad's exit status for the closing button; link i (from 0) exits with kYadFirstLink + i.
inline constexpr int kYadClose = 1;
inline constexpr int kYadFirstLink = 10;
// yad's exit status when Escape is pressed or the window is closed.
inline constexpr int kYadWindowClosed = 252;

// yad's own command line (it ignores zenity's button options): a --button=LABEL:STATUS per
// actionable link and one for CloseText, the text without markup, the error image.
QuestionDialog yadFailureArgs(const WindowOptions& options, const std::string& text,
                              const std::vector<Link>& links);

// yad's answer, read by exit status: a link's status chooses it; the closing button, Escape
// and the window closed give "". nullopt as for readZenityAnswer.
std::optional<std::string> readYadAnswer(const base::Result<base::RunResult>& run,
                                         const std::vector<Link>& links);

struct DialogAnswer {
  std::string action;  // the chosen link's Action, or ""
  bool shown = false;  // false: the dialog could not be shown; try the next program
};

// A kdialog menu of the actionable links and the closing entry "0", or an error box when
// there is no link; the text as Qt rich text that shows it as written. A menu cancelled or
// closed (exit status 1) and an error box dismissed in any way (0, 1, 2) count as shown;
// a failed run, a signal or another exit status counts as not shown.
DialogAnswer runKDialog(const std::string& kdialog, const WindowOptions& options, const std::string& text,
                        const std::vector<Link>& links);

// An xmessage box with a button per actionable link (exit status 10, 11, ...) and the
// closing button (exit status 0), in international mode (the locale's UTF-8 text renders),
// the text wrapped. It counts as shown whenever it ran.
DialogAnswer runXMessage(const std::string& xmessage, const WindowOptions& options, const std::string& text,
                         const std::vector<Link>& links);

}  // namespace progress
