#include "support/run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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
  o.errors = base::SpawnOptions::Output::File;
  o.file_fd = err_fd;
  ProgramRun run;
  auto p = base::Process::Spawn(o);
  if (!p) {
    ::close(err_fd);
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

}  // namespace testsupport
