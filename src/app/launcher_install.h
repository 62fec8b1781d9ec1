// Launcher version directories: one per published sequence and version, each verified and
// swapped into place with a backup.
#pragma once

#include <sys/types.h>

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
base::Result<std::string> EnsureLauncher(const base::Context& ctx, base::Logger& log,
                                         const downloader::Client& client, const paths::Layout& layout,
                                         const models::Manifest& manifest,
                                         const std::vector<std::string>& texts = {});

// The launch files of the effective launch specification exist inside dir: the jar, or every
// class-path entry except wildcards (a last element of "*"). Fails with "launch main_class is
// required" / "launch classpath is required" for an incomplete class-path launch, with
// SafeJoin's error for an unsafe name, and with "stat <path>: <reason>" for a missing file.
base::Result<void> validateLaunchFiles(const std::string& dir, const models::Manifest& manifest);

// An installed version directory may be used as it is: its launch files exist and, for a
// single-jar launcher, the jar matches the document's size and SHA-256. An archived launcher
// is judged by its launch files only.
base::Result<void> validateInstalledLauncher(const std::string& versionDir, const models::Manifest& manifest);

// Moves the complete stagingDir into place as versionDir. A previous versionDir is held as
// BackupDir/"launcher-"<name> during the swap, put back when the final rename fails and
// removed once the new directory is in place.
base::Result<void> commitLauncherVersion(const std::string& versionDir, const std::string& stagingDir,
                                         const paths::Layout& layout);

// "%012d-%s" of the sequence and the version, every run of characters other than ASCII
// letters, digits, ".", "_" and "-" in the version replaced by one "_"; newer sequences
// sort last.
std::string versionDirName(const models::Manifest& manifest);

// Copies source to a new file dest created with mode and flushed to disk. dest must not exist:
// an existing file or directory there is an error and is left untouched. On any other failure
// the partial dest is removed.
base::Result<void> copyFile(const std::string& source, const std::string& dest, mode_t mode);

}  // namespace app
