/*
 * Runs a program to completion with an adjusted copy of this process's environment and reads the
 * machine type out of an ELF file. Standard output comes back through the spawned process, while
 * standard error goes to a file in a temporary directory and is read after the wait.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/process.h"
#include "support/tempdir.h"

extern char** environ;

namespace testsupport {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramEnv& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Overrides go on top of the inherited variables: a value adds or replaces, even an empty one,
  // and nullopt removes the name.
  for (const auto& [k, v] : env.vars) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> envv;
  for (const auto& [k, v] : vars) envv.push_back(k + "=" + v);

  TempDir tmp;
  std::string err_path = tmp.join("stderr");
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  base::SpawnOptions o;
  o.program = program;
  o.args = args;
  o.env = envv;
  o.dir = env.dir;
  o.output = base::SpawnOptions::Output::Capture;
  // With standard error in a file, only one stream has to be drained before the wait.
  o.errors = base::SpawnOptions::Output::File;
  o.file_fd = err_fd;
  ProgramRun run;
  auto p = base::Process::Spawn(o);
  if (!p) {
    ::close(err_fd);
    // A program that could not be started reports the reason in err and keeps exit_code at -1.
    run.err = p.error().Message();
    return run;
  }
  auto out = p->ReadOutput();
  auto st = p->Wait();
  ::close(err_fd);
  run.out = out ? *out : "";
  run.err = read_file(err_path);
  if (st && st->exited) run.exit_code = st->code;
  return run;
}

std::string updater_binary() { return std::string(QM_BINARY_DIR) + "/quellmarch-updater"; }

std::string program_arch(const std::string& path) {
  // e_machine: two bytes at offset 18 of the ELF header, little-endian on these machines.
  std::string header(20, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(header.data(), 20) || !header.starts_with("\x7f"
                                                         "ELF"))
    return "unknown";
  // The casts stop bytes above 127 from turning negative: 0xB7 0x00 gives 183, so "arm64".
  switch (static_cast<unsigned char>(header[18]) | static_cast<unsigned char>(header[19]) << 8) {
    case 3:
      return "386";
    case 62:
      return "amd64";
    case 183:
      return "arm64";
    default:
      return "unknown";
  }
}

}  // namespace testsupport
