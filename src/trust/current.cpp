/*
 * Weighs a saved root against the configured one by version; a saved file that fails to read or
 * parse gives way to the configured root.
 */
#include "trust/current.h"

#include "paths/files.h"

namespace trust {

std::optional<Root> StartingRoot(const std::optional<Root>& configured, const std::string& savedFile,
                                 base::Logger& log) {
  if (!configured) return std::nullopt;
  auto bytes = paths::ReadFile(savedFile);
  if (!bytes) {
    // A missing file is no failure and leaves no log line.
    if (!base::Is(bytes.error(), std::errc::no_such_file_or_directory))
      log.Logf("saved trusted root ignored: {}", bytes.error());
    return configured;
  }
  auto saved = ParseRoot(*bytes);
  if (!saved) {
    log.Logf("saved trusted root ignored: {}", saved.error());
    return configured;
  }
  // On a tie the configured root wins: against configured version 3, a saved 3 is dropped and a
  // saved 4 is taken.
  if (saved->Version <= configured->Version) return configured;
  return std::move(*saved);
}

}  // namespace trust
