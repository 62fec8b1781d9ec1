// The private Java runtime: choosing the entry for this platform and making sure it sits,
// complete, in its own directory under the runtimes directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "install/installer.h"
#include "models/records.h"
#include "paths/paths.h"

namespace install {

// The platform this build selects runtimes for: os "linux" and the arch of the machine code
// the program was compiled to ("386" for 32-bit x86, "amd64" for x86-64, "arm64").
extern const char* const kRuntimeOS;
extern const char* const kRuntimeArch;

// Detail of a document that lists no runtime for this platform.
struct NoRuntimeForPlatform : base::Detail {
  std::string os, arch;
  NoRuntimeForPlatform(std::string o, std::string a) : os(std::move(o)), arch(std::move(a)) {}
};

// The first runtime whose os and arch are exactly os and arch (no case folding, no aliases);
// otherwise "no runtime for <os>/<arch>" with a NoRuntimeForPlatform.
base::Result<models::RuntimeSpec> SelectRuntimeFor(const models::List<models::RuntimeSpec>& runtimes,
                                                   std::string_view os, std::string_view arch);

// SelectRuntimeFor this build's platform.
base::Result<models::RuntimeSpec> SelectRuntime(const models::List<models::RuntimeSpec>& runtimes);

// The path of the runtime's java executable, installing the runtime first when its directory
// lacks it, with the installer's texts: the file list's, the download's, then the one shown
// with the share of the archive read while it is extracted. A tree takes unchanged files from
// the runtimes installed already, installedRuntimeDir (the one in use) first. A context that
// ends stops the download, the extraction between two entries, and the install before the
// runtime directory is replaced: until then the runtime in place stays as it was.
base::Result<std::string> EnsureRuntime(const Installer& installer, const models::RuntimeSpec& runtime,
                                        const std::string& installedRuntimeDir = {});

// ---- steps of EnsureRuntime ----

// The runtime's executable (bin/java when it names none) inside dir, whatever its permission
// bits; nothing when the path would leave dir, does not exist or is a directory.
std::optional<std::string> existingJava(const std::string& dir, const models::RuntimeSpec& runtime);

// Installs the runtime's payload into stagingDir and returns the runtime root inside it: a
// tree (archive_type "tree") file by file, anything else downloaded as one archive and
// extracted (the extractor refuses types it does not know, after the download) with the
// extraction text and the share of the archive read shown through the client's reporter
// before each entry.
base::Result<std::string> installRuntimePayload(const Installer& installer, const std::string& stagingDir,
                                                const models::RuntimeSpec& runtime,
                                                const std::string& installedRuntimeDir = {});

// The runtime root inside an extracted archive: root_dir when given (it must exist), otherwise
// the directory above the first bin/java, bin/java.exe or bin/javaw.exe found walking
// stagingDir in lexical order without following symbolic links. Errors: SafeJoin's, the
// file system's, "could not infer runtime root".
base::Result<std::string> runtimeRoot(const std::string& stagingDir, const models::RuntimeSpec& runtime);

// Moves stagedRoot into place as runtimeDir. A previous runtimeDir is held as
// BackupDir/"runtime-"<name> during the swap, put back when the final rename fails (whose error
// is returned) and removed once the new directory is in place. Staged::Durable: stagedRoot's
// files and directories are all on stable storage already (see paths::SwapDirectory).
enum class Staged { NotFlushed, Durable };
base::Result<void> commitRuntime(const std::string& runtimeDir, const std::string& stagedRoot,
                                 const paths::Layout& layout, Staged staged = Staged::NotFlushed);

}  // namespace install
