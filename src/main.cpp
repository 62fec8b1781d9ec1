// The entry: parses the command line, answers -version, runs the updater and turns its
// error into the exit status.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cli.h"

int main(int argc, char** argv) {
  // A dialog that went away must make a write fail, not end the program.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  app::CommandLine cl = app::ParseCommandLine(argc > 0 ? argv[0] : "quellmarch-updater", args);
  if (cl.exit) {
    std::fputs(cl.diagnostics.c_str(), stderr);
    return cl.exit_code;
  }
  if (cl.version) {
    std::printf("%s\n", app::kVersion);
    return 0;
  }
  auto result = app::Run(cl.options);
  if (!result) {
    std::fprintf(stderr, "Quellmarch updater failed: %s\n", result.error().Message().c_str());
    return 1;
  }
  return 0;
}
