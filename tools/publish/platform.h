// The platforms a runtime is published for: the pairs updaters select, and the one a Java
// program is built for, read from its ELF header.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "options.h"

namespace publish {

// "linux/amd64".
std::string PlatformName(const Platform& platform);

// The platforms some updater build selects: linux/386, linux/amd64 and linux/arm64. Others
// fail with "platform %s is not one that updaters select (linux/386, linux/amd64, linux/arm64)".
base::Result<void> RequireSelectable(const Platform& platform);

// The platform the ELF program at path is built for, from its class and machine: 32-bit
// i386 gives linux/386, 64-bit x86-64 linux/amd64, 64-bit AArch64 linux/arm64. None when the
// file is no ELF program (a script, say), which tells no platform. Another ELF (big-endian,
// another machine, x32) fails naming the file and what it holds.
base::Result<std::optional<Platform>> PlatformOfProgram(const std::string& path);

}  // namespace publish
