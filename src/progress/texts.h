// Small text rules shared by every reporter: window text defaults, the failure text, the
// one-line form of status texts and the percentage text.
#pragma once

#include <cstdint>
#include <string>

#include "progress/reporter.h"

namespace progress {

// Every empty field gets its default; a field of blanks counts as set. The Heading defaults
// to the Title after the Title's own default was applied.
WindowOptions normalizeWindowOptions(WindowOptions options);

// The message, an empty line and the details when the details are not blank; otherwise the
// message alone. The details are kept untrimmed.
std::string combineFailureMessage(const std::string& message, const std::string& details);

// Every newline replaced by one space: progress displays show a single line.
std::string sanitizeLinuxText(std::string text);

// The decimal text of a percentage held to 0..100.
std::string formatPercent(int64_t percent);

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty. Without a display no graphical
// dialog program is started.
bool linuxDisplayAvailable();

}  // namespace progress
