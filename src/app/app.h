// The whole updater as one sequence on the calling thread.
#pragma once

#include <functional>
#include <memory>

#include "app/options.h"
#include "base/result.h"
#include "progress/reporter.h"

namespace app {

// Makes the run's reporter from the window's texts (progress::New for the program).
using ReporterFactory = std::function<std::shared_ptr<progress::Reporter>(const progress::WindowOptions&)>;

// No error means success (including -print-paths and -no-launch); an error is printed by the
// entry as "Quellmarch updater failed: <message>" with exit status 1. A run whose progress
// window the player closed before the launcher start ends with "update cancelled: the
// progress window was closed" (RunCancelled), without a failure dialog and without writing
// the state.
base::Result<void> Run(const Options& options);

// Run with the reporters made by makeReporter: the run's own, and the one that shows a
// failure before the configuration, the data directory or the log could be had.
base::Result<void> RunWith(const Options& options, const ReporterFactory& makeReporter);

}  // namespace app
