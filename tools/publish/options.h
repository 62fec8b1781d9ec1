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

struct PublishOptions {
  std::string OutDir;
  std::string Channel = "stable";
  std::string Version;
  std::optional<int64_t> Sequence;  // absent: one more than the published document, or 1
  std::string ValidUntil;
  std::vector<std::string> BaseURLs;

  std::string LauncherJar;
  std::string LauncherName;  // empty: the jar's file name

  std::string RuntimeDir;                // a runtime directory to pack or list ...
  std::string RuntimeArchive;            // ... or an archive published as it is
  std::string RuntimeFormat = "tar.gz";  // for RuntimeDir: "tar.gz" or "tree"
  std::string RuntimeID;                 // empty: "java-" and the runtime version
  std::string RuntimeVersion;            // empty: JAVA_VERSION of the runtime directory's release file
  std::string RuntimeVendor;
  std::string TargetDir;  // empty: the runtime ID
  std::string RootDir;
  std::vector<Platform> Platforms;    // empty: linux/386
  std::vector<std::string> SignKeys;  // private key files that sign the document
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
// "unexpected argument %q".
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The text shown by -h.
extern const char* const kUsage;

}  // namespace publish
