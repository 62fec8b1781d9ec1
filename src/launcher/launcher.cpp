/*
 * Turns start options and a manifest into a running Java child process. Start normalizes the
 * launch specification, builds the arguments, resolves the working directory, and only then
 * creates the logs directory and the log file, so a specification that cannot be launched fails
 * before anything is written to disk. LogCommand goes through the same normalizing and argument
 * building but stops at a log line. The functions keep no state between calls; an error from a
 * helper ends the sequence and goes to the caller, or into the log for LogCommand.
 */
#include "launcher/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/strings.h"
#include "base/timefmt.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "paths/unique_fd.h"

extern char** environ;

namespace launcher {

namespace {

// A copy of the process environment as "NAME=value" strings. The array ends at a null pointer, and
// environ itself can be null after clearenv; the result is then empty and javaEnv still supplies
// PATH and JAVA_HOME.
std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// The stamp has one-second resolution, so two starts within the same second get the same name;
// because Start opens the file for appending, the second adds to it instead of truncating it.
std::string defaultLogPath(const std::string& logsDir) {
  std::string stamp = base::FormatLocal(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  return paths::Join(logsDir, "launcher-" + stamp + ".log");
}

// The arguments Start would pass, built from the effective launch specification.
base::Result<std::vector<std::string>> commandArgs(const StartOptions& options) {
  models::LaunchSpec spec = models::NormalizedLaunchSpec(options.Manifest);
  return buildArgs(options.VersionDir, options.Manifest, spec, options.ExtraArgs);
}

}  // namespace

base::Result<std::vector<std::string>> buildArgs(const std::string& versionDir,
                                                 const models::Manifest& manifest,
                                                 const models::LaunchSpec& spec,
                                                 const std::vector<std::string>& extraArgs) {
  // Order matters to java: options for the virtual machine must come before "-jar" or the main
  // class, since whatever follows those is handed to the program. The manifest's options precede
  // those of the specification.
  std::vector<std::string> args(manifest.JVMArgs.begin(), manifest.JVMArgs.end());
  args.insert(args.end(), spec.JVMArgs.begin(), spec.JVMArgs.end());

  // An empty type counts as "jar", so a specification passed in without normalizing still works.
  if (spec.Type == "jar" || spec.Type.empty()) {
    std::string jar = TRY(paths::SafeJoin(versionDir, spec.Jar));
    args.push_back("-jar");
    args.push_back(std::move(jar));
  } else if (spec.Type == "classpath") {
    // Checked before the class path is resolved, so a specification lacking both reports the
    // missing main class.
    if (spec.MainClass.empty())
      return base::Fail(base::NewError("main_class is required for classpath launch"));
    std::string classpath = TRY(buildClasspath(versionDir, spec.Classpath));
    args.push_back("-cp");
    args.push_back(std::move(classpath));
    args.push_back(spec.MainClass);
  } else {
    return base::Fail(base::Errorf("unsupported launch type {}", base::Quote(spec.Type)));
  }

  // From here on the values are program arguments, general to specific: manifest, specification,
  // then the caller's extras.
  args.insert(args.end(), manifest.AppArgs.begin(), manifest.AppArgs.end());
  args.insert(args.end(), spec.AppArgs.begin(), spec.AppArgs.end());
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return args;
}

base::Result<std::string> buildClasspath(const std::string& versionDir,
                                         const std::vector<std::string>& entries) {
  if (entries.empty()) return base::Fail(base::NewError("classpath is empty"));
  std::vector<std::string> resolved;
  resolved.reserve(entries.size());
  // The first entry that SafeJoin refuses ends the whole call; no partial class path is returned.
  for (const std::string& entry : entries) resolved.push_back(TRY(paths::SafeJoin(versionDir, entry)));
  return base::Join(resolved, ":");
}

std::vector<std::string> javaEnv(const std::vector<std::string>& environment, std::string_view javaPath) {
  // Two steps up from the executable: "/opt/jre/bin/java" gives "/opt/jre/bin", then "/opt/jre" as
  // the home, and bin is "/opt/jre/bin" again.
  const std::string javaHome = paths::Dir(paths::Dir(javaPath));
  const std::string bin = paths::Join(javaHome, "bin");

  std::vector<std::string> env;
  env.reserve(environment.size() + 2);
  bool sawPath = false;
  bool sawJavaHome = false;
  for (const std::string& entry : environment) {
    // The upper-case copy serves only for matching; the value is cut from the original entry, so
    // its case survives. "Path=/usr/bin" becomes "PATH=/opt/jre/bin:/usr/bin", 5 being the length
    // of "PATH=".
    std::string upper = base::ToUpperASCII(entry);
    if (base::StartsWith(upper, "PATH=")) {
      env.push_back("PATH=" + bin + ":" + entry.substr(5));
      sawPath = true;
    } else if (base::StartsWith(upper, "JAVA_HOME=")) {
      env.push_back("JAVA_HOME=" + javaHome);
      sawJavaHome = true;
    } else {
      env.push_back(entry);
    }
  }
  if (!sawPath) env.push_back("PATH=" + bin);
  if (!sawJavaHome) env.push_back("JAVA_HOME=" + javaHome);
  return env;
}

base::Result<std::string> resolveWorkingDir(const std::string& base, const std::string& workingDir) {
  if (workingDir.empty() || paths::Clean(workingDir) == ".") return base;
  if (workingDir.front() == '/') return workingDir;
  return paths::SafeJoin(base, workingDir);
}

base::Result<base::Process> Start(const StartOptions& options) {
  if (options.JavaPath.empty()) return base::Fail(base::NewError("java path is required"));
  models::LaunchSpec spec = models::NormalizedLaunchSpec(options.Manifest);
  std::vector<std::string> args =
      TRY(buildArgs(options.VersionDir, options.Manifest, spec, options.ExtraArgs));

  // For a VersionDir of "/app/versions/7" and no LauncherDir, the base is "/app/versions".
  std::string base = options.LauncherDir.empty() ? paths::Dir(options.VersionDir) : options.LauncherDir;
  std::string workingDir = TRY(resolveWorkingDir(base, spec.WorkingDir));

  // Creates LogsDir even when LogPath is given; a LogPath elsewhere needs its directory to exist
  // already.
  TRY(paths::MkdirAll(options.LogsDir));
  std::string logPath = options.LogPath.empty() ? defaultLogPath(options.LogsDir) : options.LogPath;
  // The child gets its own copy of the log file; the updater keeps none.
  paths::UniqueFd logFd = TRY(paths::Open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644));

  base::SpawnOptions command;
  command.program = options.JavaPath;
  command.args = std::move(args);
  command.dir = std::move(workingDir);
  command.env = javaEnv(currentEnvironment(), options.JavaPath);
  command.input = base::SpawnOptions::Input::Null;
  command.output = base::SpawnOptions::Output::File;
  command.errors = base::SpawnOptions::Output::File;
  // Only lends the descriptor: logFd still owns it and closes it when Start returns, so it must
  // stay in scope until Spawn is done. Output and errors share this one file.
  command.file_fd = logFd.get();
  prepareCommand(command);

  return base::Process::Spawn(command);
}

void LogCommand(base::Logger& log, const StartOptions& options) {
  // Leaves out Start's checks of the Java path and the working directory, so a command logged here
  // can still be refused by Start.
  auto args = commandArgs(options);
  if (!args) {
    log.Logf("launch command could not be built: {}", args.error());
    return;
  }
  // Arguments are joined with plain spaces and no quoting, so an argument that contains a space
  // looks like two in the log.
  log.Logf("launch: {} {}", options.JavaPath, base::Printable(base::Join(*args, " "), 4096));
}

}  // namespace launcher
