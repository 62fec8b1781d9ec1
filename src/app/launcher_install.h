// Launcher version directories: one per published sequence and version, each verified and
// swapped into place with a backup.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "downloader/downloader.h"
#include "models/records.h"
#include "paths/paths.h"

namespace app {

// The version directory of the document's launcher, installing it first unless an intact one
// exists. texts: the download status text (missing or empty: the built-in text).
base::Result<std::string> EnsureLauncher(const base::Context& ctx, base::Logger& log, const downloader::Client& client,
                                         const paths::Layout& layout, const models::Manifest& manifest,
                                         const std::vector<std::string>& texts = {});

// The launch files of the effective launch specification exist inside dir.
base::Result<void> validateLaunchFiles(const std::string& dir, const models::Manifest& manifest);

}  // namespace app
