#include "launcher/launcher.h"

namespace launcher {

// The launcher must not belong to the updater's session or process group: closing the
// terminal or ending the updater must not take it down.
void prepareCommand(base::SpawnOptions& command) { command.new_session = true; }

}  // namespace launcher
