// Writing to file descriptors.
#pragma once

#include <string_view>

#include "base/result.h"

namespace base {

// Writes all of data to fd through interrupted and partial writes. Errors: "write <path>:
// <reason>" (path may be empty); a write that makes no progress fails with EIO rather than
// spinning. Callers with no one to report a failure to (log lines, status pipes) ignore it.
Result<void> WriteAll(int fd, std::string_view data, std::string_view path = {});

}  // namespace base
