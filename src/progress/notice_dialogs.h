// Notices: a short text that asks nothing, shown with the Title by whichever dialog program
// there is, each told to show the text as written.
#pragma once

#include <string>
#include <vector>

#include "progress/reporter.h"

namespace progress {

// The arguments of zenity's or qarma's info box.
std::vector<std::string> zenityNoticeArgs(const WindowOptions& options, const std::string& text);
// The arguments of yad's box with the single closing button.
std::vector<std::string> yadNoticeArgs(const WindowOptions& options, const std::string& text);

// Runs a zenity-family notice and waits until it is dismissed; false when it could not be
// shown (failed to start, killed, an exit status other than OK, Escape or closed).
bool runZenityNotice(const std::string& program, const WindowOptions& options, const std::string& text);
bool runYadNotice(const std::string& yad, const WindowOptions& options, const std::string& text);

// The terminal reporter's notice chain, display known to be there: a kdialog message box,
// else an xmessage box, else a notify-send notification (its body escaped: it is markup).
void showFallbackNotice(const WindowOptions& options, const std::string& text);

}  // namespace progress
