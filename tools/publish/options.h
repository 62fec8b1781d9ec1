// The command line of quellmarch-publish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct Platform {
  std::string OS;
  std::string Arch;
};

// One -runtime PLATFORM=PATH: a runtime directory or archive for one platform.
struct RuntimeSource {
  Platform platform;
  std::string Path;
};

struct PublishOptions {
  std::string OutDir;
  std::string Channel = "stable";
  std::string Version;
  std::optional<int64_t> Sequence;  // absent: one more than the published document, or 1
  std::string ValidUntil;
  std::vector<std::string> BaseURLs;

  std::string LauncherJar;
  std::string LauncherName;  // empty: the jar's file name

  std::string RuntimeDir;      // a runtime directory to pack or list ...
  std::string RuntimeArchive;  // ... or an archive, unpacked and packed again
  std::string RuntimeFormat;   // "tar.gz", "zip" or "tree"; empty: an archive's own, else tar.gz
  std::string RuntimeID;       // empty: "java-" and the runtime version
  std::string RuntimeVersion;  // empty: JAVA_VERSION of the runtime directory's release file
  std::string RuntimeVendor;
  std::string TargetDir;  // empty: the runtime ID
  std::string RootDir;
  std::vector<Platform> Platforms;      // empty: the platform bin/java is built for
  std::vector<RuntimeSource> Runtimes;  // -runtime PLATFORM=PATH, in order
  std::vector<std::string> SignKeys;    // private key files that sign the document
  bool DryRun = false;                  // print what would be published, write nothing
};

// keygen: a new signing key.
struct KeygenOptions {
  std::string OutDir;
};

// root: a root document of the mirror's chain of trust.
struct RootOptions {
  std::string OutDir = ".";
  std::optional<int64_t> Version;
  std::optional<int64_t> Threshold;
  std::vector<std::string> Keys;      // public key records
  std::vector<std::string> SignKeys;  // private key files
};

enum class Command { Publish, Keygen, Root };

struct CommandLine {
  Command command = Command::Publish;
  PublishOptions options;
  KeygenOptions keygen;
  RootOptions root;
  bool help = false;
};

// An optional first word names the command ("keygen", "root"); without it the mirror is
// published. Options take the single-dash long form (-name value or -name=value; two dashes
// work too). Errors: "unknown option %s", "option %s needs a value", "invalid %s value %q",
// "unexpected argument %q", "invalid -runtime value %q (want PLATFORM=PATH, such as
// linux/amd64=jre)".
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The text shown by -h.
extern const char* const kUsage;

}  // namespace publish
