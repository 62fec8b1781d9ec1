// The state file: what the last successful run installed.
#pragma once

#include <string>

#include "base/result.h"
#include "models/records.h"

namespace app {

// The recorded state. A missing file reads as Schema 1 with every other field empty, and
// Schema 0 reads as 1. Errors: the read error or the decoding error (callers then go on
// with an empty record).
base::Result<models::InstalledState> LoadState(const std::string& path);

// Writes state atomically with mode 0644, Schema 0 written as 1 and an empty
// LastSuccessfulRun as the current UTC time. Errors: the write's.
base::Result<void> SaveState(const std::string& path, models::InstalledState state);

}  // namespace app
