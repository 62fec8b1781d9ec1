// Admission of archive entries and the permission bits of the files written for them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace archive {

// One zip entry as its central directory record describes it. mode holds the file type and
// permission bits the external attributes give (zipMode); a name ending in "/" makes it a
// directory as well.
struct ZipEntry {
  std::string name;  // as stored
  mode_t mode = 0;
  int64_t size = 0;  // declared uncompressed size
};

// One tar header, after the extended headers before it have been applied.
struct TarHeader {
  std::string name;  // as stored (long names applied)
  int typeflag = 0;  // the type flag byte: 0 or '0' a regular file, '5' a directory, ...
  mode_t mode = 0;   // the header's mode field
  int64_t size = 0;  // declared size
};

// Regular files and directories pass. A symbolic link is refused even when its name ends in
// "/"; another special type (device, pipe, socket) is refused unless its name makes it a
// directory. Errors: "zip entry has empty name", "zip symlink entries are not allowed: %q",
// "unsupported zip entry type for %q".
base::Result<void> rejectUnsafeZipEntry(const ZipEntry& entry);

// Type flags NUL, '0' and '5' pass. Errors: "tar entry has empty name", "unsupported tar entry
// type %d for %q" (the type flag's byte value).
base::Result<void> rejectUnsafeTarEntry(const TarHeader& header);

inline bool isZipDirectory(const ZipEntry& entry) {
  return S_ISDIR(entry.mode) || (!entry.name.empty() && entry.name.back() == '/');
}

// Permission bits for a new file: the entry's low nine bits (0644 when they are all zero),
// plus execute for everyone when the name is an executable name. Set-user-ID, set-group-ID
// and sticky bits are never carried.
mode_t modeForZip(const ZipEntry& entry);
mode_t modeForTar(const TarHeader& header);

// True when the lower-cased name begins with "bin/", contains "/bin/", or ends in the
// element "java", "javaw.exe" or "java.exe". Only "/" separates elements here.
bool isExecutableName(std::string_view name);

}  // namespace archive
