/*
 * Prints the layout's directories as key=value lines, then flushes so that a reader gets them
 * without waiting for the stream to close.
 */
#include "app/print_paths.h"

#include <fmt/format.h>

namespace app {

void printPaths(const paths::Layout& layout, std::FILE* out) {
  fmt::print(out, "root={}\n", layout.Root);
  fmt::print(out, "launcher={}\n", layout.LauncherDir);
  fmt::print(out, "versions={}\n", layout.VersionsDir);
  fmt::print(out, "runtimes={}\n", layout.RuntimesDir);
  fmt::print(out, "logs={}\n", layout.LogsDir);
  std::fflush(out);
}

}  // namespace app
