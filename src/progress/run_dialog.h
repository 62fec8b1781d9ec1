// Running a dialog program for its answer: standard input from the null device, standard
// output captured, standard error dropped (the programs write toolkit warnings there that
// are no business of the player's terminal).
#pragma once

#include <string>
#include <vector>

#include "base/process.h"
#include "base/result.h"

namespace progress {

// Runs the program, waits for it and returns its exit status and standard output; an error
// when it could not be started.
base::Result<base::RunResult> runDialog(const std::string& program, const std::vector<std::string>& args);

}  // namespace progress
