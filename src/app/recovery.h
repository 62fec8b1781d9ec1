// The failure path: the failure dialog with its diagnostic and links, and starting the
// installation that is already on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure_text.h"
#include "app/options.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "models/records.h"
#include "paths/paths.h"
#include "progress/reporter.h"

namespace app {

// Shows the failure dialog for updateError with the texts of its kind (failureText), offering
// the existing installation when one can be started; success only when the user chose it and
// it started.
base::Result<void> handleUpdateFailure(const Options& options, base::Logger& log,
                                       progress::Reporter& reporter, const paths::Layout& layout,
                                       const models::InstalledState& state, const config::UIConfig& ui,
                                       const base::Error& updateError, const FailureSite& site = {});

// Starts the installation already on disk (nothing with NoLaunch).
base::Result<void> launchExisting(const Options& options, base::Logger& log, const paths::Layout& layout,
                                  const models::InstalledState& state);

// A short text with a "Launcher Start" code for a failed launcher start; "" for none.
std::string launchFailureDiagnostic(const std::optional<base::Error>& err);

// The answer of the failure dialog that starts the existing installation.
inline constexpr const char* kLaunchExistingAction = "launch_existing";

// "Ошибка: " and the name (else the ID) of the last endpoint tried, when err is or wraps an
// all-endpoints failure: trimmed, inner white space collapsed, at most 64 code points.
// "" for any other error and for an endpoint without name and ID.
std::string failureDiagnostic(const base::Error& err);

enum class LaunchExistingButton { Hidden, Shown };

// The launch-existing button first (when shown), then every configured link, unfiltered.
std::vector<progress::Link> failureLinks(const config::UIConfig& ui, LaunchExistingButton button);

}  // namespace app
