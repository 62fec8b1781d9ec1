/*
 * Reads and writes the installed-state record, filling in defaults on both sides so that a first
 * run and an old record look alike to callers.
 */
#include "app/state.h"

#include <chrono>

#include "base/timefmt.h"
#include "config/config.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace app {

base::Result<models::InstalledState> LoadState(const std::string& path) {
  base::Result<std::string> data = paths::ReadFile(path);
  if (!data) {
    // Only a missing file means a first run; other read errors are returned, so an unreadable
    // record isn't taken for an empty one.
    if (base::Is(data.error(), std::errc::no_such_file_or_directory)) {
      models::InstalledState fresh;
      fresh.Schema = 1;
      return fresh;
    }
    return base::Fail(data.error());
  }
  models::InstalledState state = TRY(models::Decode<models::InstalledState>(*data));
  if (state.Schema == 0) state.Schema = 1;
  return state;
}

base::Result<void> SaveState(const std::string& path, models::InstalledState state) {
  if (state.Schema == 0) state.Schema = 1;
  // A time already set is kept, so a caller that wants a new one must clear the field first.
  if (state.LastSuccessfulRun.empty())
    state.LastSuccessfulRun = base::RFC3339UTC(std::chrono::system_clock::now());
  return paths::WriteFileAtomic(path, models::Encode(state), 0644);
}

}  // namespace app
