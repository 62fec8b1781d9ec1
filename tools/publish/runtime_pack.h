// A runtime's content as one archive a mirror can serve, the same bytes for the same content:
// entries in the content's order, owned by root without names, every time the packing time,
// permission bits kept, and for tar.gz a gzip header without time or name.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "runtime_content.h"

namespace publish {

enum class ArchiveForm { TarGz, Zip };

// The content packed under prefix ("jre/bin/java" for prefix "jre"; no prefix: "bin/java"),
// each directory of the prefix an entry of its own. Fails when a file changed while it was
// packed.
base::Result<std::string> PackRuntime(const RuntimeContent& content, const std::string& prefix,
                                      ArchiveForm form, int64_t time);

// JAVA_VERSION of the content's release file ("17.0.15" from JAVA_VERSION="17.0.15"); empty
// when the file or the key is missing.
std::string ReadJavaVersion(const RuntimeContent& content);

}  // namespace publish
