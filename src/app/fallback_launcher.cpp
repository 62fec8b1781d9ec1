/*
 * Writes a launcher jar linked into the program to the data directory when no such jar is there
 * yet. The bytes are viewed in place, and a failed write is logged without stopping the caller.
 */
#include "app/fallback_launcher.h"

#include <sys/stat.h>

#include "paths/files.h"
#include "paths/paths.h"

// C linkage keeps these names unmangled, so they match the symbols of the linked data.
extern "C" const unsigned char fallback_launcher_payload[];
extern "C" const unsigned long long fallback_launcher_payload_size;

namespace app {

std::string_view embeddedFallbackLauncher() {
  return {reinterpret_cast<const char*>(fallback_launcher_payload),
          static_cast<size_t>(fallback_launcher_payload_size)};
}

namespace {
bool isNonDirectory(const std::string& path) {
  // stat follows links, so a link to a jar counts as a jar already present.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
}  // namespace

void installEmbeddedFallbackLauncher(const paths::Layout& layout, base::Logger& log,
                                     std::string_view payload) {
  if (payload.empty()) return;
  if (isNonDirectory(paths::Join(layout.LauncherDir, "Launcher.jar")) ||
      isNonDirectory(paths::Join(layout.Root, "Launcher.jar")))
    return;
  std::string target = paths::Join(layout.Root, "Launcher.jar");
  if (auto written = paths::WriteFileAtomic(target, payload, 0644); !written) {
    log.Logf("could not install embedded fallback launcher: {}", written.error());
    return;
  }
  log.Logf("installed embedded fallback launcher: {}", target);
}

}  // namespace app
