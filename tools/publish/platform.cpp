/*
 * Names platforms, checks that updaters select them, and tells from the first bytes of a program
 * which one it is built for. RequireSelectable accepts the same three pairs that PlatformOfProgram
 * can return; if the two lists drift apart, a runtime could be recognized and then refused.
 */
#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/strings.h"
#include "paths/unique_fd.h"

namespace publish {

namespace {

constexpr int kClass32 = 1, kClass64 = 2;
constexpr int kLittleEndian = 1;
constexpr int kMachineI386 = 3, kMachineX8664 = 62, kMachineAArch64 = 183;

}  // namespace

std::string PlatformName(const Platform& platform) { return platform.OS + "/" + platform.Arch; }

base::Result<void> RequireSelectable(const Platform& p) {
  if (p.OS == "linux" && (p.Arch == "386" || p.Arch == "amd64" || p.Arch == "arm64")) return {};
  return base::Fail(
      base::Errorf("platform {} is not one that updaters select (linux/386, linux/amd64, linux/arm64)",
                   base::Quote(PlatformName(p))));
}

base::Result<std::optional<Platform>> PlatformOfProgram(const std::string& path) {
  paths::UniqueFd fd = TRY(paths::Open(path, O_RDONLY));
  // Just enough of the header to reach the two-byte machine field at offsets 18 and 19, which lies
  // at the same place in 32-bit and 64-bit files.
  std::array<unsigned char, 20> header{};
  ssize_t n = ::pread(fd.get(), header.data(), header.size(), 0);
  if (n < 0) return base::Fail(base::FromErrno(errno, "read", path));
  fd.reset();
  // A file that is too short or lacks the magic bytes is no error; it just tells no platform.
  if (n < static_cast<ssize_t>(header.size()) || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' ||
      header[3] != 'F')
    return std::optional<Platform>{};
  const int elfClass = header[4], data = header[5];
  // The byte order of the file decides which byte is the high one: 0xb7 0x00 read little-endian is
  // 183.
  const int machine = data == kLittleEndian ? header[18] | header[19] << 8 : header[19] | header[18] << 8;
  if (data == kLittleEndian) {
    // Class and machine must agree: machine 62 with the 32-bit class matches no pair and falls
    // through to the error.
    if (elfClass == kClass32 && machine == kMachineI386) return Platform{"linux", "386"};
    if (elfClass == kClass64 && machine == kMachineX8664) return Platform{"linux", "amd64"};
    if (elfClass == kClass64 && machine == kMachineAArch64) return Platform{"linux", "arm64"};
  }
  return base::Fail(base::Errorf("{} is built for a machine no updater runs on (ELF class {}, machine {}{})",
                                 path, elfClass == kClass32 ? "32-bit" : "64-bit", machine,
                                 data == kLittleEndian ? "" : ", big-endian"));
}

}  // namespace publish
