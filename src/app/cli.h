// Command-line parsing in the single-dash long-option style: -name value, -name=value,
// -flag, -flag=true|false, one or two leading dashes; parsing stops at the first argument
// that is not an option, or after "--".
#pragma once

#include <string>
#include <vector>

#include "app/options.h"

namespace app {

struct CommandLine {
  Options options;
  bool version = false;  // -version
  bool exit = false;     // the process ends now with exit_code (help or a parse error)
  int exit_code = 0;
  std::string diagnostics;  // what to write to standard error before exiting
};

// args: the process arguments without the program name.
CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args);

// The usage listing: "Usage of <program>:" and one entry per option, sorted by name.
std::string UsageText(const std::string& program);

}  // namespace app
