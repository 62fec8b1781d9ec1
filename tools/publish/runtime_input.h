// A runtime as an operator holds it, a directory or an archive, opened as its content: an
// archive is unpacked by the updater's own extraction, with its limits and its refusals,
// and its links are made copies as a directory's are.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "paths/files.h"
#include "runtime_content.h"

namespace publish {

struct RuntimeInput {
  std::string Path;         // as given
  std::string ArchiveType;  // "tar.gz" or "zip" for an archive; empty for a directory
  RuntimeContent Content;   // everything the input holds
  std::string Root;         // the runtime root inside Content ("" the top); holds bin/java
  // For a directory holding bin/java at its top, the -root-dir it is published below.
  std::string Prefix;
  int64_t ArchiveTime = 0;                      // an archive's modification time
  std::unique_ptr<paths::ScratchDir> Unpacked;  // where an archive's files lie meanwhile
};

// The archive type a file name implies: "tar.gz" for .tar.gz and .tgz, "zip" for .zip; empty
// otherwise.
std::string ArchiveTypeOf(const std::string& path);

// Opens the directory or archive at path. rootDir, when given, names the runtime root inside
// it, which must hold bin/java; for a directory that holds bin/java at its top it is instead
// the directory the runtime is published below (as before). Without it, the root is the
// directory an updater would take. Errors name the input: "-runtime-archive <path>: gzip:
// invalid header", "<path> holds no bin/java (...)", "-root-dir %q: ... holds no bin/java".
base::Result<RuntimeInput> OpenRuntime(const std::string& option, const std::string& path,
                                       const std::string& rootDir);

}  // namespace publish
