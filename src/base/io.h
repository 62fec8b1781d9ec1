// Writing to file descriptors.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace base {

// Writes all of data to fd through interrupted and partial writes. Errors: "write <path>:
// <reason>" (path may be empty); a write that makes no progress fails with EIO rather than
// spinning. Callers with no one to report a failure to (log lines, status pipes) ignore it.
Result<void> WriteAll(int fd, std::string_view data, std::string_view path = {});

// Writes all of data to fd at offset (the file offset stays where it was), through
// interrupted and partial writes, with WriteAll's errors.
Result<void> PWriteAll(int fd, std::string_view data, int64_t offset, std::string_view path = {});

}  // namespace base
