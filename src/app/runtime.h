// The private Java runtime: choosing the entry for this platform and making sure it sits,
// complete, in its own directory under the runtimes directory.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "downloader/downloader.h"
#include "models/records.h"
#include "paths/paths.h"

namespace app {

// The platform this build selects runtimes for (set at build time).
extern const char* const kRuntimeOS;
extern const char* const kRuntimeArch;

// The first runtime whose os and arch are exactly this platform's; otherwise
// "no runtime for <os>/<arch>".
base::Result<models::RuntimeSpec> SelectRuntime(const models::List<models::RuntimeSpec>& runtimes);

// The path of the runtime's java executable, installing the runtime first when its directory
// lacks it. texts: the file-list status text, then the download status text (missing or
// empty ones fall back to the built-in texts).
base::Result<std::string> EnsureRuntime(const base::Context& ctx, base::Logger& log, const downloader::Client& client,
                                        const paths::Layout& layout, const models::RuntimeSpec& runtime,
                                        const std::vector<std::string>& texts = {});

}  // namespace app
