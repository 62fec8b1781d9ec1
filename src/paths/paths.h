// Where everything lives under the data directory, joining an untrusted relative path onto a
// directory without leaving it, and lexical helpers on "/"-separated paths.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace paths {

// The update document's file name: at the top of every mirror and in the updater directory,
// with its signature file beside it.
inline constexpr std::string_view kDocumentFileName = "tovik-updater.json";
inline constexpr std::string_view kSignatureFileName = "tovik-updater.json.sig";

struct Layout {
  std::string Root;                      // R
  std::string UpdaterDir;                // R/updater
  std::string LogsDir;                   // R/updater/logs
  std::string TmpDir;                    // R/updater/tmp
  std::string PartialDir;                // R/updater/partial (made when first needed)
  std::string BackupDir;                 // R/updater/backup
  std::string RuntimesDir;               // R/runtimes
  std::string LauncherDir;               // R/launcher
  std::string VersionsDir;               // R/launcher/versions
  std::string StateFile;                 // R/updater/state.json
  std::string ConfigCacheFile;           // R/updater/tovik-updater.json
  std::string ConfigSignatureCacheFile;  // R/updater/tovik-updater.json.sig
  std::string TrustedRootFile;           // R/updater/trusted-root.json
  std::string LockFile;                  // R/updater/updater.lock

  // Creates the eight directories in order (0755 before the umask); the first failure is
  // returned.
  base::Result<void> Ensure() const;
};

// The data directory: dataDir made absolute when given; otherwise XDG_DATA_HOME (when set
// and not empty, used unchanged) or ~/.local/share, joined with appName.
base::Result<std::string> AppDataDir(std::string_view appName, std::string_view dataDir);

Layout NewLayout(const std::string& root);

// root joined with an untrusted relative path: absolute and cleaned, never outside root.
// Errors: "empty path", "path contains NUL byte", "absolute path is not allowed",
// "windows drive path is not allowed", "path traversal is not allowed", "path escapes root".
base::Result<std::string> SafeJoin(std::string_view root, std::string_view relative);

// Lexical helpers on "/"-separated paths.
std::string Clean(std::string_view path);                  // as Go's path.Clean
std::string Join(std::string_view a, std::string_view b);  // Clean(a + "/" + b); empty parts are skipped
std::string Dir(std::string_view path);                    // Clean of all but the last element
std::string Base(std::string_view path);                   // the last element
base::Result<std::string> Abs(std::string_view path);      // against the working directory, cleaned

// text as one safe element of a path: every run of characters other than ASCII letters,
// digits, ".", "_" and "-" replaced by one "_" (it may still be "", "." or "..").
std::string SafeElement(std::string_view text);

}  // namespace paths
