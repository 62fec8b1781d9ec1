// The failure path: the failure dialog with its diagnostic and links, and starting the
// installation that is already on disk.
#pragma once

#include <optional>
#include <string>

#include "app/config.h"
#include "app/options.h"
#include "base/log.h"
#include "base/result.h"
#include "models/records.h"
#include "paths/paths.h"
#include "progress/reporter.h"

namespace app {

// Shows the failure dialog for updateError, offering the existing installation when one can
// be started; success only when the user chose it and it started.
base::Result<void> handleUpdateFailure(const Options& options, base::Logger& log, progress::Reporter& reporter,
                                       const paths::Layout& layout, const models::InstalledState& state,
                                       const UIConfig& ui, const base::Error& updateError);

// Starts the installation already on disk (nothing with NoLaunch).
base::Result<void> launchExisting(const Options& options, base::Logger& log, const paths::Layout& layout,
                                  const models::InstalledState& state);

// A short text with a "Launcher Start" code for a failed launcher start; "" for none.
std::string launchFailureDiagnostic(const std::optional<base::Error>& err);

}  // namespace app
