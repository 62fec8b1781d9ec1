// The central directory of a zip file, read by the extractor itself: it is the authority for
// each entry's name (as stored, backslashes and all), declared size and file mode. The data
// comes from libarchive, which locates entries by their local headers, rewrites backslashes
// in names, and reduces every special file type to a regular file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace archive {

struct ZipRecord {
  std::string name;     // as stored
  uint16_t madeBy = 0;  // "version made by": the creator system in the high byte
  uint32_t externalAttributes = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
};

// The records of the central directory of the zip file open at fd, in directory order
// (zip64 forms included). A file without a readable central directory fails with
// "zip: not a valid zip file"; read errors come back as they are.
base::Result<std::vector<ZipRecord>> readCentralDirectory(int fd);

// Where the record's data begins: after its local header.
base::Result<int64_t> localDataOffset(int fd, const ZipRecord& record);

// The file type and permission bits the external attributes give: the Unix mode for
// archives made on Unix (or macOS), the MS-DOS directory and read-only attributes for
// archives made on MS-DOS, NTFS or VFAT, and a plain regular file otherwise. File types other
// than directories, links, devices, pipes and sockets count as regular files. A name ending
// in "/" is left to the caller.
mode_t zipMode(const ZipRecord& record);

}  // namespace archive
