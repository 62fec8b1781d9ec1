// The whole updater as one sequence on the calling thread.
#pragma once

#include "app/options.h"
#include "base/result.h"

namespace app {

// No error means success (including -print-paths and -no-launch); an error is printed by the
// entry as "Quellmarch updater failed: <message>" with exit status 1.
base::Result<void> Run(const Options& options);

}  // namespace app
