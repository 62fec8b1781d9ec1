// The answer to -print-paths: the directories a user or a support script may want to find.
#pragma once

#include <cstdio>

#include "paths/paths.h"

namespace app {

// Writes root=, launcher=, versions=, runtimes= and logs= lines, in that order.
void printPaths(const paths::Layout& layout, std::FILE* out = stdout);

}  // namespace app
