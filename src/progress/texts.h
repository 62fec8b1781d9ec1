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

// The text with &, < and > written as Pango/HTML entities: shown as written by programs
// that read their text as markup and offer no way to turn that off.
std::string escapeMarkup(const std::string& text);

// The text as Qt rich text that shows exactly the given characters: entities for &, < and >,
// a line break for each newline. kdialog reads a text that looks like HTML as HTML.
std::string qtRichText(const std::string& text);

// The line length the failure dialogs are wrapped to: dialog programs size their window to
// the longest line, and some (zenity) span the whole screen with an unwrapped paragraph.
inline constexpr size_t kWrapColumns = 72;

// Each line wrapped at spaces to at most `columns` characters (UTF-8 code points). Empty
// lines and the order of paragraphs stay; a word longer than a line stays whole.
std::string wrapText(const std::string& text, size_t columns = kWrapColumns);

// The icon theme name of the program's icon (the desktop entry's Icon), given to every
// dialog window.
inline constexpr const char* kWindowIcon = "quellmarch-updater";

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty. Without a display no graphical
// dialog program is started.
bool linuxDisplayAvailable();

}  // namespace progress
