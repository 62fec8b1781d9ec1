// The installation already on disk: the version directories that may hold a launcher, their
// documents, and the Java program to start them with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "models/records.h"
#include "paths/paths.h"

namespace launcher {

// An installation that can be started: the Java program and a version directory with its
// document.
struct ExistingLauncher {
  std::string JavaPath;
  std::string VersionDir;
  models::Manifest Manifest;
};

// Where the Java search looks besides the data directory; an empty entry is skipped.
struct JavaSearchDirs {
  std::string ExecutableDir;  // the directory of the updater's own executable
  std::string WorkingDir;     // the current working directory

  // The running updater's; each empty when it cannot be determined.
  static JavaSearchDirs current();
};

// None when LoadExistingLauncher finds an installation and a Java program.
base::Result<void> ExistingLauncherAvailable(const paths::Layout& layout, const models::InstalledState& state,
                                             const JavaSearchDirs& dirs = JavaSearchDirs::current());

// The first candidate whose document loads and whose launch files exist, with the Java
// program. Errors: "no installed launcher is available" (no candidate), "local launcher
// found, but java is unavailable: <cause>", "no launchable local launcher: <last candidate's
// failure>".
base::Result<ExistingLauncher> LoadExistingLauncher(const paths::Layout& layout,
                                                    const models::InstalledState& state,
                                                    const JavaSearchDirs& dirs = JavaSearchDirs::current());

// Existing directories, absolute and without repeats: the recorded version directory, the
// version directories newest first (descending byte order of the names), LauncherDir, Root.
std::vector<std::string> existingLauncherCandidates(const paths::Layout& layout,
                                                    const models::InstalledState& state);

// The decoded "manifest.json" of dir (decoding errors unchanged); without one, the legacy
// document of a bare "Launcher.jar" or "launcher.jar". Errors: "existing manifest not found:
// <read error>", "existing manifest not readable: <read error>".
base::Result<models::Manifest> loadExistingManifest(const std::string& dir);

// The document of an older layout's bare launcher jar: started as a jar in dir itself.
models::Manifest legacyLauncherManifest(const std::string& dir, const std::string& jarName);

// The recorded Java program when it still exists; else the first file named "java" in a
// lexical walk (symbolic links not followed) of the recorded runtime directory, RuntimesDir,
// the executable's directory and the working directory; else "java" on PATH. Error:
// "installed java not found".
base::Result<std::string> findInstalledJava(const paths::Layout& layout, const models::InstalledState& state,
                                            const JavaSearchDirs& dirs = JavaSearchDirs::current());

// Names looked up on PATH when no installed Java is found.
std::vector<std::string> systemJavaNames();
// Only "java" is a Java program on this platform.
bool isJavaBinaryName(std::string_view name);
// Preference among Java program names, lower first: "java", "javaw.exe", "java.exe", others.
int javaBinaryRank(std::string_view name);

}  // namespace launcher
