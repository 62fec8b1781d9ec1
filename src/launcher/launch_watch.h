// Starting the launcher of one version directory and watching its output log until the
// launcher announces that it is up. A launcher still running when the watch ends counts as
// started; one that exits first without announcing itself is a failure with a precise message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/process.h"
#include "base/result.h"
#include "models/records.h"
#include "paths/paths.h"

namespace launcher {

inline constexpr std::chrono::nanoseconds kLauncherWatchLimit = std::chrono::seconds(45);
inline constexpr std::chrono::nanoseconds kLauncherPollPeriod = std::chrono::milliseconds(200);

// Markers, in lower case, that the launcher writes to its output.
inline constexpr const char* kLauncherReadyMarker = "launcher started in";
inline constexpr const char* kLauncherStartedMarker = "invoking start() function";

// An installed launcher version and the Java that runs it.
struct LaunchTarget {
  std::string JavaPath{};
  std::string VersionDir{};
  models::Manifest Manifest{};              // the document the version was installed from
  std::vector<std::string> LauncherArgs{};  // appended after every other launcher argument
};

// How the start is watched.
struct WatchOptions {
  std::function<void()> Poll{};  // when set, runs on every tick of the watch
  std::chrono::nanoseconds Limit = kLauncherWatchLimit;
  std::chrono::nanoseconds Tick = kLauncherPollPeriod;
};

// Starts Java with the launcher of target.VersionDir and watches its new output log in
// LogsDir. A missing "manifest.json" in the version directory is written from the manifest
// first (for later runs), whether or not the start then succeeds. The start error comes back
// unchanged; otherwise the result of waitForLauncherReady.
base::Result<void> StartLauncher(base::Logger& log, const paths::Layout& layout, const LaunchTarget& target,
                                 WatchOptions watch = {});

// Waits until the log at logPath holds the ready marker, the process exits, or limit has
// passed, on clock (its waitUntil is woken when the launcher exits): ticks fall every tick from the start, a
// tick missed by a slow poll is dropped. The process is handed to a background watcher that reaps it whenever
// it ends; the updater never stops it and may end before it. Success: the ready marker; an exit after the
// start marker or with status 0; the limit reached. Errors: "launcher process is missing", a read error of
// the log (unwrapped), "wait for launcher process: <cause>", "launcher exited before startup confirmation[:
// <exit status>]".
base::Result<void> waitForLauncherReady(std::optional<base::Process> process, const std::string& logPath,
                                        std::chrono::nanoseconds limit, std::function<void()> poll,
                                        std::chrono::nanoseconds tick = kLauncherPollPeriod,
                                        base::Clock& clock = base::SteadyClock());

// Whether the file holds marker (given in lower case) in any letter case. A file that does
// not exist yet holds nothing; other read errors come back.
base::Result<bool> launcherLogContains(const std::string& path, const std::string& marker);

}  // namespace launcher
