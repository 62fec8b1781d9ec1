// A Java runtime directory as something a mirror can serve: its files listed, or packed
// into one gzip-compressed tar archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct RuntimeEntry {
  std::string Path;  // relative, "/"-separated
  bool IsDir = false;
  mode_t Mode = 0;   // permission bits
  int64_t Size = 0;  // regular files
  int64_t MTime = 0;
};

// Every directory and regular file below dir (dir itself excluded), parents before their
// contents, names in byte order. Anything else is refused, so a symbolic link never
// silently turns into a copy or a dangling entry: "runtime directory holds a symbolic link
// at %s; publish a copy without links (such as jlink output)", or "... holds a special file
// at %s".
base::Result<std::vector<RuntimeEntry>> ListRuntimeDir(const std::string& dir);

// The entries of dir as a gzip-compressed tar archive (pax format), each under prefix
// ("jre/bin/java" for prefix "jre"; no prefix: "bin/java"), with its permission bits and
// modification time, owned by root.
base::Result<std::string> PackTarGz(const std::string& dir, const std::vector<RuntimeEntry>& entries,
                                    const std::string& prefix);

// JAVA_VERSION from dir/release ("17.0.15" from JAVA_VERSION="17.0.15"); empty when the
// file or the key is missing.
std::string ReadJavaVersion(const std::string& dir);

}  // namespace publish
