// Runs a program as a user would: arguments, environment, working directory; collects its
// standard output, standard error and exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ProgramEnv {
  std::map<std::string, std::optional<std::string>> vars;  // nullopt: unset
  std::string dir;                                         // working directory; empty: current
};

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramEnv& env = {});

// The built updater.
std::string updater_binary();

// The update document's arch name ("386", "amd64", "arm64") of the machine code in the ELF
// program at path, read from its header; "unknown" for another machine or an unreadable file.
std::string program_arch(const std::string& path);

}  // namespace testsupport
