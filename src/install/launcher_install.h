// Launcher version directories: one per published sequence and version, each verified and
// swapped into place with a backup.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "install/installer.h"
#include "models/records.h"
#include "paths/paths.h"

namespace install {

// The version directory of the document's launcher, installing it first unless an intact one
// exists, shown with the installer's launcher download text.
base::Result<std::string> EnsureLauncher(const Installer& installer, const models::Manifest& manifest);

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

}  // namespace install
