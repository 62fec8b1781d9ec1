// Plain words for a configuration file that could not be loaded, for the player's eyes: the
// decoder's own errors (kept for the log and for kind tests) speak of Go types and offsets.
#pragma once

#include <string>

#include "base/error.h"

namespace config {

// For a syntax error: "the configuration file <path> is not valid JSON: line L, column C:
// <reason>"; for a value of the wrong type: "the key "<key path>" must be <expected>, not
// <found> (in <path>)" (a number out of range: "the value N of the key "<key path>" is out of
// range for <expected> (in <path>)"); any other error: its message, then " (in <path>)" unless
// it names the path already. An empty path leaves the file's name out.
std::string PlainConfigError(const std::string& path, const base::Error& err);

}  // namespace config
