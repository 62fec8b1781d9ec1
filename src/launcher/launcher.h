// Turns the launch description of an installed launcher version into a running Java
// process: the argument list from the document, the working directory, an environment in
// which the chosen Java runtime comes first, output appended to a log file and a session of
// its own, so the launcher outlives the updater and its terminal. Nobody waits for the
// process here; the caller owns the handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/process.h"
#include "base/result.h"
#include "models/records.h"

namespace launcher {

struct StartOptions {
  std::string JavaPath;     // required; a name without a slash is looked up on PATH
  std::string VersionDir;   // the jar and class-path entries are resolved inside it
  std::string LauncherDir;  // base of a relative working directory; empty: parent of VersionDir
  std::string LogsDir;      // created when missing
  std::string LogPath;      // empty: LogsDir/launcher-YYYYMMDD-HHMMSS.log (local time)
  models::Manifest Manifest;
  std::vector<std::string> ExtraArgs;  // appended after every other launcher argument
};

// Starts Java with the launcher and returns as soon as the process exists. Errors: "java
// path is required", the argument and working-directory errors of buildArgs and
// resolveWorkingDir, file-system errors of the logs directory and the log file, and the
// process start error (with its errno: ENOENT for a missing program or working directory,
// EACCES for a program that cannot be executed), all unwrapped.
base::Result<base::Process> Start(const StartOptions& options);

// Writes the command Start would run as one log line ("launch: <java> <args>"), or why it
// cannot be built. Starts nothing and never fails.
void LogCommand(base::Logger& log, const StartOptions& options);

// Used by Start; exposed for tests.

// Java options, then "-jar" and the jar or "-cp", the class path and the main class, then
// the launcher arguments. Nothing is split, trimmed or dropped.
base::Result<std::vector<std::string>> buildArgs(const std::string& versionDir,
                                                 const models::Manifest& manifest,
                                                 const models::LaunchSpec& spec,
                                                 const std::vector<std::string>& extraArgs);

// The entries resolved inside versionDir and joined with ":"; "classpath is empty" for none.
base::Result<std::string> buildClasspath(const std::string& versionDir,
                                         const std::vector<std::string>& entries);

// The updater's environment for Java: PATH (matched in any case) gets the runtime's bin
// directory in front, JAVA_HOME is replaced in place, missing ones are appended in that
// order; every other entry is kept unchanged and in order.
std::vector<std::string> javaEnv(const std::vector<std::string>& environment, std::string_view javaPath);

// base for an empty or "." working directory, an absolute one as written, otherwise
// SafeJoin(base, workingDir) with its error.
base::Result<std::string> resolveWorkingDir(const std::string& base, const std::string& workingDir);

// Detaches the command from the updater: a new session, no controlling terminal.
void prepareCommand(base::SpawnOptions& command);

}  // namespace launcher
