// Scratch that earlier runs left behind when they were killed or ended early: the downloads
// and staged directories under the updater's tmp directory and the ".tmp-" files of atomic
// replacements. Only the holder of the instance lock may remove
// them, since a running updater is still using its own.
#pragma once

#include "base/log.h"
#include "paths/paths.h"

namespace app {

// Removes every entry of layout.TmpDir (symbolic links as links, nothing outside is
// followed) and every non-directory named ".tmp-*" directly in layout.UpdaterDir, in
// layout.Root and in each directory of layout.VersionsDir. Nothing else is touched. Best effort: what cannot
// be removed is logged and the run goes on.
void removeLeftovers(const paths::Layout& layout, base::Logger& log);

// Downloads that runs abandoned wait in layout.PartialDir for a later run to go on with them.
// Removes those older than seven days and whatever there no run could resume (a partial
// file without a usable record, a record without its file, anything else), logging each.
void prunePartialDownloads(const paths::Layout& layout, base::Logger& log);

// After a run that has everything its document names in place, no partial download there is
// of use: removes them all, logging each.
void removePartialDownloads(const paths::Layout& layout, base::Logger& log);

}  // namespace app
