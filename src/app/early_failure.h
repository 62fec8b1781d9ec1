// Failures that come before the run's window, shown with the built-in texts (the
// configuration may be what failed), and the window's texts of a configuration.
#pragma once

#include <string>

#include "app/app.h"
#include "app/failure_text.h"
#include "app/options.h"
#include "config/config.h"
#include "progress/reporter.h"

namespace app {

// The progress window's texts of ui.
progress::WindowOptions windowOptionsOf(const config::UIConfig& ui);

// The main text of a configuration file that cannot be read.
extern const char* const kConfigFailureMessage;

// A failure of the data directory, its log or its lock: the text of its kind when the disk or
// the permissions are the cause, otherwise the data directory's own text with the error.
FailureText dataDirFailureText(const base::Error& err, const config::UIConfig& ui, const FailureSite& site);

// Shows text in a failure dialog of a reporter of its own with the built-in title and links
// (no launch-existing button), and closes it.
void showEarlyFailure(const ReporterFactory& makeReporter, const FailureText& text);

// The configuration file LoadConfig read: the one named, else the one the search finds ("" for
// none).
std::string configFileOf(const Options& options);

}  // namespace app
