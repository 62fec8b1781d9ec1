// The files a launcher version needs in order to start.
#pragma once

#include <string>

#include "base/result.h"
#include "models/records.h"

namespace launcher {

// The launch files of the effective launch specification exist inside dir: the jar, or every
// class-path entry except wildcards (a last element of "*"). Fails with "launch main_class is
// required" / "launch classpath is required" for an incomplete class-path launch, with
// SafeJoin's error for an unsafe name, and with "stat <path>: <reason>" for a missing file.
base::Result<void> ValidateLaunchFiles(const std::string& dir, const models::Manifest& manifest);

// What a start of the launcher in the version directory dir needs beyond its files: a launch
// type it can run, a class path it can build and a working directory that stays inside the
// launcher directory (dir's grandparent). Errors: those of buildArgs, and "working_dir %q:
// <SafeJoin's error>".
base::Result<void> CheckLaunchSpec(const std::string& dir, const models::Manifest& manifest);

}  // namespace launcher
