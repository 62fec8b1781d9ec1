// The root a run trusts at its start.
#pragma once

#include <optional>
#include <string>

#include "base/log.h"
#include "trust/root.h"

namespace trust {

// None without a configured root. Otherwise the root saved at savedFile when it is a valid
// root of a higher version than the configured one, else the configured one. A saved file
// that cannot be read or is no valid root is logged ("saved trusted root ignored: %v") and
// left alone.
std::optional<Root> StartingRoot(const std::optional<Root>& configured, const std::string& savedFile,
                                 base::Logger& log);

}  // namespace trust
