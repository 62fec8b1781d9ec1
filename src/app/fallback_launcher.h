// The fallback launcher payload fixed at build time (empty in the default build).
#pragma once

#include <string_view>

#include "base/log.h"
#include "paths/paths.h"

namespace app {

// The payload linked into this program; empty when the build carries none.
std::string_view embeddedFallbackLauncher();

// Writes the payload as "Launcher.jar" in Root when it is not empty and no "Launcher.jar"
// (that is not a directory) exists in LauncherDir or Root. Logs what it did; never fails.
void installEmbeddedFallbackLauncher(const paths::Layout& layout, base::Logger& log,
                                     std::string_view payload = embeddedFallbackLauncher());

}  // namespace app
