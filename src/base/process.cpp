/*
 * Starts child programs with posix_spawn and hands back a Process that owns the pid and the
 * parent's pipe ends. Spawn resolves the name, checks what can be checked, makes the pipes,
 * describes the child's descriptors and signals, and only then starts it. The order of calls
 * afterwards matters: a child that reads to end of file needs CloseInput, and one that writes much
 * needs ReadOutput before Wait. A handle dropped without Wait passes its pid to reapOrphan.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/reaper.h"
#include "base/strings.h"

extern char** environ;

namespace base {

std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    default:
      return "signal " + std::to_string(sig);
  }
}

std::string ExitStatus::Text() const {
  if (exited) return "exit status " + std::to_string(code);
  std::string s = "signal: " + SignalName(code);
  if (core_dumped) s += " (core dumped)";
  return s;
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // One execute bit of the three is enough here. Whether this user may run the file is settled by
  // the access check in Spawn.
  return (st.st_mode & 0111) != 0;
}

// Resetting to -1 makes a second close harmless, which cleanup, CloseInput and the destructor rely
// on.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// For a script, the error exec gives when its "#!" interpreter cannot be run; 0 otherwise.
int scriptInterpreterError(const std::string& program) {
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // exec decides
  char head[256];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed read gives n = -1 and ends here too, leaving the verdict to exec.
  if (n < 2 || head[0] != '#' || head[1] != '!') return 0;
  std::string line(head + 2, static_cast<size_t>(n - 2));
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return ENOEXEC;
  // Only the interpreter's path is wanted, not its argument: "#!/usr/bin/env python3" gives start
  // 0 and end 12, so "/usr/bin/env" is checked.
  size_t end = line.find_first_of(" \t\n", start);
  std::string interpreter = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  struct stat st;
  if (::stat(interpreter.c_str(), &st) != 0) return ENOENT;
  if (S_ISDIR(st.st_mode) || ::access(interpreter.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

// The pointers refer to the strings in v, which must outlive the result and stay unchanged. The
// closing null is the end mark that argv and envp need.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (is_executable_file(n)) return n;
    return Fail(WithDetail(fmt::format("exec: {}: executable file not found", Quote(n)), ProgramNotFound{},
                           {FromErrno(ENOENT)}));
  }
  const char* path = std::getenv("PATH");
  if (path && *path && !n.empty()) {
    for (const std::string& dir : Split(path, ':')) {
      // An empty entry in PATH means the current directory: the middle one of "/bin::/usr/bin"
      // gives "./" and the name.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + n;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  // The ENOENT cause lets callers test for a missing file with Is, besides finding
  // ProgramNotFound.
  return Fail(WithDetail(fmt::format("exec: {}: executable file not found in $PATH", Quote(n)),
                         ProgramNotFound{}, {FromErrno(ENOENT)}));
}

Result<Process> Process::Spawn(const SpawnOptions& o) {
  std::string program = o.program;
  if (program.find('/') == std::string::npos) program = TRY(LookPath(program));

  // Refuse what exec would refuse before starting anything. posix_spawn reports these
  // itself on Linux, but not under every emulator (qemu-user starts the child and lets it
  // exit with 127), and the caller must see the same error either way.
  struct stat st;
  if (!o.dir.empty()) {
    if (::stat(o.dir.c_str(), &st) != 0) return Fail(FromErrno(errno, "fork/exec", program));
    if (!S_ISDIR(st.st_mode)) return Fail(FromErrno(ENOTDIR, "fork/exec", program));
  }
  if (::stat(program.c_str(), &st) != 0) return Fail(FromErrno(errno, "fork/exec", program));
  if (S_ISDIR(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
    return Fail(FromErrno(EACCES, "fork/exec", program));
  if (int e = scriptInterpreterError(program)) return Fail(FromErrno(e, "fork/exec", program));

  // Holds no pid or pipe until the spawn has succeeded, so an early return destroys an empty
  // handle.
  Process p;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
  };
  // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on 0, 1 and 2
  // stay open. A child that inherited the write end of its own input would never see end of file.
  if (o.input == SpawnOptions::Input::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)
    return Fail(FromErrno(errno, "pipe"));
  if (o.output == SpawnOptions::Output::Capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes in cleanup may overwrite errno.
    int e = errno;
    cleanup();
    return Fail(FromErrno(e, "pipe"));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  switch (o.input) {
    case SpawnOptions::Input::Null:
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      break;
    case SpawnOptions::Input::Pipe:
      posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
      break;
    case SpawnOptions::Input::Inherit:
      break;
  }
  auto redirect = [&](SpawnOptions::Output mode, int target) {
    switch (mode) {
      case SpawnOptions::Output::Null:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
        break;
      case SpawnOptions::Output::Capture:
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], target);
        break;
      case SpawnOptions::Output::File:
        posix_spawn_file_actions_adddup2(&fa, o.file_fd, target);
        break;
      case SpawnOptions::Output::Inherit:
        break;
    }
  };
  redirect(o.output, 1);
  // Capture for standard error is treated as Inherit. Passed on, it would duplicate out_pipe[1],
  // which is -1 when standard output is not captured.
  redirect(o.errors == SpawnOptions::Output::Capture ? SpawnOptions::Output::Inherit : o.errors, 2);
  if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.dir.c_str());

  // Blocked and ignored signals survive exec. The child therefore starts with an empty mask and
  // the default action for the signals added below, whatever this process has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv_s;
  // The child sees the name as the caller gave it, while posix_spawn below gets the resolved path.
  argv_s.push_back(o.program);
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  auto argv = c_strings(argv_s);
  // Declared outside the if because envp points into these strings until posix_spawn returns.
  std::vector<std::string> env_s;
  std::vector<char*> envp;
  if (o.env) {
    env_s = *o.env;
    envp = c_strings(env_s);
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), o.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is reported and not errno.
  if (rc != 0) {
    cleanup();
    return Fail(FromErrno(rc, "fork/exec", program));
  }
  p.pid_ = pid;
  // The child has its own copies of these ends. If the parent kept out_pipe[1], ReadOutput would
  // never reach end of file; if it kept in_pipe[0], writing to a child that is gone would not give
  // EPIPE.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  p.in_ = in_pipe[1];
  p.out_ = out_pipe[0];
  return p;
}

// The source is left with pid -1 and waited_ true, so its destructor reaps nothing and its Wait
// returns an error.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      waited_(std::exchange(other.waited_, true)) {}

// The child and pipes held before go to the temporary, whose destructor lets them go.
Process& Process::operator=(Process&& other) noexcept {
  Process taken(std::move(other));
  swap(*this, taken);
  return *this;
}

Process::~Process() {
  close_fd(in_);
  close_fd(out_);
  // The pipes are closed first, so a child still reading its input sees end of file and can
  // finish.
  if (pid_ > 0 && !waited_) reapOrphan(pid_);
}

Result<void> Process::WriteInput(std::string_view data) {
  if (in_ < 0) return Fail(NewError("write to closed input"));
  // Block SIGPIPE for this thread while writing, and swallow one that the write raised,
  // so a reader that went away is reported as EPIPE instead of ending the program.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int err = 0;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (err == EPIPE) {
    struct timespec zero = {0, 0};
    // Must run before the old mask returns, when a SIGPIPE still pending would be delivered. The
    // zero timeout makes it a poll that ends once none is left.
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err) return Fail(FromErrno(err, "write", "|0"));
  return {};
}

void Process::CloseInput() { close_fd(in_); }

Result<std::string> Process::ReadOutput() {
  std::string out;
  // Output that was not captured, or has been read already, gives an empty string and no error.
  if (out_ < 0) return out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // A failed read drops the text gathered so far and closes the pipe, so a later call returns
      // an empty string.
      close_fd(out_);
      return Fail(FromErrno(e, "read", "|1"));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close_fd(out_);
  return out;
}

Result<ExitStatus> Process::Wait() {
  if (pid_ <= 0 || waited_) return Fail(NewError("wait: process already waited for"));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    // Set on failure too, so the destructor does not hand on a pid that cannot be waited for.
    waited_ = true;
    return Fail(FromErrno(e, "wait"));
  }
  waited_ = true;
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.exited = false;
    // code now holds a signal number: a child ended by SIGKILL gives 9, which Text shows as
    // "signal: killed".
    s.code = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

Result<RunResult> RunCapture(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  o.output = SpawnOptions::Output::Capture;
  Process p = TRY(Process::Spawn(o));
  // Read before waiting: a child with more output than the pipe holds blocks until someone reads,
  // and Wait would never return. A read error is kept in out so that the child is still waited
  // for; its output then comes back empty.
  auto out = p.ReadOutput();
  ExitStatus st = TRY(p.Wait());
  return RunResult{st, out ? std::move(*out) : std::string()};
}

void StartDetached(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  auto p = Process::Spawn(o);
  // Dropping the handle reaps the child in the background.
}

}  // namespace base
