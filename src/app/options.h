// The parsed command line, handed by value to Run.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  std::string ConfigPath;                 // -config; empty: search beside the program
  std::string DataDir;                    // -data-dir; empty: the configuration's value
  std::string Channel;                    // -channel; empty: the configuration's value
  bool NoLaunch = false;                  // -no-launch
  bool PrintPaths = false;                // -print-paths
  std::vector<std::string> LauncherArgs;  // -launcher-arg, in the order given
};

inline constexpr const char* kVersion = "0.1.5";

}  // namespace app
