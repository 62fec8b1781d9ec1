// Writing one extracted file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>

#include "base/result.h"

namespace archive {

// A stream of bytes read in pieces: read fills some of buffer and returns how much, 0 at the
// end, or an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<size_t> read(std::span<char> buffer) = 0;
};

// Creates path exclusively with mode (the umask applies), copies the whole source into it and
// flushes it to stable storage. If anything exists at path, the creation error comes back and
// that thing is left alone. If reading, writing, flushing or closing fails, the new file is
// deleted and that failure comes back.
base::Result<void> writeNewFile(const std::string& path, ByteSource& source, mode_t mode);

}  // namespace archive
