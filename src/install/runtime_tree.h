// Installing a Java runtime published as a tree: a JSON listing of files that lie on the
// mirrors below the listing's directory, each fetched and verified on its own.
#pragma once

#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "install/installer.h"
#include "models/records.h"
#include "paths/paths.h"

namespace install {

// Fetches the runtime's tree listing (runtime.File) with the installer's file-list text, refuses one beyond
// the limits of an archive (files, declared bytes), and downloads every listed file, in list order, straight
// into its place below stagingDir (or below its root_dir subdirectory), giving it 0755 when
// the listing or its path says it is executable and 0644 otherwise. A file that an installed
// runtime holds at the same relative path (installedRuntimeDir first, then the other
// directories below layout.RuntimesDir in name order) with the listed size and digest is
// copied from there instead, the copy checked before it takes its name. Once all are there,
// one barrier puts them on stable storage. Returns the directory that holds the runtime. Only
// layout.TmpDir is used, for a scratch directory that is gone again when this returns. The
// first failure ends the installation; files installed before it stay in stagingDir for
// the caller to remove.
base::Result<std::string> installRuntimeTree(const Installer& installer, const std::string& stagingDir,
                                             const models::RuntimeSpec& runtime,
                                             const std::string& installedRuntimeDir = {});

}  // namespace install
