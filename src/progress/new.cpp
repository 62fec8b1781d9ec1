/*
 * Picks the reporter by probing for a display and then for dialog programs on the search path. The
 * texts are normalised first, so the window reporter and the fallback it holds show the same
 * defaults.
 */
#include "base/process.h"
#include "progress/dialog_reporter.h"
#include "progress/fallback_reporter.h"
#include "progress/kdialog_reporter.h"
#include "progress/reporter.h"
#include "progress/texts.h"

namespace progress {

std::shared_ptr<Reporter> New(WindowOptions options) {
  options = normalizeWindowOptions(std::move(options));
  auto fallback = std::make_shared<LinuxFallbackReporter>(options);
  if (linuxDisplayAvailable()) {
    for (const char* name : {"zenity", "qarma", "yad"}) {
      if (auto dialog = base::LookPath(name))
        return std::make_shared<LinuxReporter>(options, *dialog, fallback);
    }
    // KDE without a zenity-family program: kdialog's progress bar, which needs qdbus.
    auto kdialog = base::LookPath("kdialog");
    auto qdbus = base::LookPath("qdbus");
    // Both programs are required: kdialog opens the bar, and qdbus changes and closes it.
    if (kdialog && qdbus) return std::make_shared<KDialogReporter>(options, *kdialog, *qdbus, fallback);
  }
  return fallback;
}

}  // namespace progress
