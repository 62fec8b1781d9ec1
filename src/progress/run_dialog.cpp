/*
 * Spawns a program, collects its standard output and turns both steps that can fail, starting and
 * waiting, into an error result.
 */
#include "progress/run_dialog.h"

namespace progress {

base::Result<base::RunResult> runDialog(const std::string& program, const std::vector<std::string>& args) {
  base::SpawnOptions spawn;
  spawn.program = program;
  spawn.args = args;
  spawn.output = base::SpawnOptions::Output::Capture;
  spawn.errors = base::SpawnOptions::Output::Null;
  base::Process process = TRY(base::Process::Spawn(spawn));
  // Reading comes before waiting: a child blocked on a full pipe would never exit. A failed read
  // still yields the exit status, with empty output.
  auto output = process.ReadOutput();
  base::ExitStatus status = TRY(process.Wait());
  return base::RunResult{status, output ? std::move(*output) : std::string()};
}

}  // namespace progress
