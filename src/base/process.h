// Starting programs: argument lists, optional standard-input pipe, captured standard output,
// output to a file, a new session, and waiting with the exit status. Writes to a child's
// input never raise SIGPIPE: a closed pipe is an error value.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // exit code, or the signal number
  bool core_dumped = false;

  bool Success() const { return exited && code == 0; }
  // "exit status 1", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string Text() const;
};

// Lower-case description of a signal: "killed", "terminated", "aborted", ...
std::string SignalName(int sig);

// Detail of a program that could not be found on the search path.
struct ProgramNotFound : Detail {};

// The full path of a program: a name with a slash is taken as it Is (when it is an
// executable file); otherwise each directory of PATH is tried in order.
Result<std::string> LookPath(std::string_view name);

struct SpawnOptions {
  enum class Input { Null, Inherit, Pipe };
  enum class Output { Inherit, Null, Capture, File };

  std::string program;            // a path; a name without a slash is looked up on the search path
  std::vector<std::string> args;  // arguments after the program name
  std::optional<std::vector<std::string>> env;  // none: the updater's own environment
  std::string dir;                              // empty: the updater's working directory
  Input input = Input::Null;
  Output output = Output::Inherit;  // standard output
  Output errors = Output::Inherit;  // standard error; Capture is not supported here
  int file_fd = -1;                 // the file for Output::File (kept open by the caller)
  bool new_session = false;         // setsid: no controlling terminal, own process group
};

class Process {
 public:
  static Result<Process> Spawn(const SpawnOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Closes the pipes. A child that was not waited for is reaped in the background (see
  // reapOrphan); the destructor never blocks and never throws.
  ~Process();

  friend void swap(Process& a, Process& b) noexcept {
    std::swap(a.pid_, b.pid_);
    std::swap(a.in_, b.in_);
    std::swap(a.out_, b.out_);
    std::swap(a.waited_, b.waited_);
  }

  pid_t Pid() const { return pid_; }

  // Writes all of data to the child's input; an error when the pipe is closed.
  Result<void> WriteInput(std::string_view data);
  void CloseInput();
  // Reads the captured output until the child closes it.
  Result<std::string> ReadOutput();
  // Waits for the child to end. Only the first call waits.
  Result<ExitStatus> Wait();

 private:
  Process() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
};

struct RunResult {
  ExitStatus status;
  std::string output;  // captured standard output
};

// Runs a program with input from the null device, captures its standard output and waits.
// Standard error is inherited.
Result<RunResult> RunCapture(const std::string& program, const std::vector<std::string>& args);

// Starts a program that nobody waits for; it is reaped in the background so no zombie is
// left. Failures are ignored.
void StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace base
