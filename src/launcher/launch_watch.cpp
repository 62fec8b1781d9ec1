#include "launcher/launch_watch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "base/timefmt.h"
#include "launcher/launcher.h"
#include "models/json.h"
#include "paths/files.h"

namespace launcher {

namespace {

// What the exit watcher reports: the exit status, or why waiting failed.
struct LauncherExit {
  std::optional<base::ExitStatus> state;
  std::optional<base::Error> err;
};

// Room for exactly one message. Shared by the caller and the exit watcher, so the watcher
// may outlive the wait (and the run) without touching anything that has gone away.
struct ExitQueue {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<LauncherExit> message;
};

// Waits for the launcher to end (reaping it, so no zombie is left) and posts its exit.
// Runs detached: a launcher that outlives the updater simply ends this thread with the
// process, and the thread never keeps the updater from exiting.
void watchExit(base::Process process, std::shared_ptr<ExitQueue> queue) {
  LauncherExit exit;
  auto status = process.Wait();
  if (status) {
    exit.state = *status;
  } else {
    exit.err = status.error();
  }
  {
    std::lock_guard lock(queue->mu);
    if (!queue->message) queue->message = std::move(exit);
  }
  queue->ready.notify_all();
}

base::Result<bool> launcherLogReady(const std::string& logPath) {
  return launcherLogContains(logPath, kLauncherReadyMarker);
}

base::Result<bool> launcherLogStarted(const std::string& logPath) {
  return launcherLogContains(logPath, kLauncherStartedMarker);
}

// The verdict once the launcher has exited: a marker in its log, or its exit status.
base::Result<void> judgeExit(const LauncherExit& exit, const std::string& logPath) {
  if (TRY(launcherLogReady(logPath))) return {};
  if (TRY(launcherLogStarted(logPath))) return {};
  if (exit.err) return base::Fail(base::Wrap("wait for launcher process", *exit.err));
  if (!exit.state) return base::Fail(base::NewError("launcher exited before startup confirmation"));
  if (!exit.state->Success())
    return base::Fail(base::Errorf("launcher exited before startup confirmation: {}", exit.state->Text()));
  return {};
}

// "launcher-YYYYMMDD-HHMMSS.mmm.log" in local time.
std::string launcherLogName(std::chrono::system_clock::time_point now) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("launcher-{}.{:03d}.log", base::FormatLocal(now, "%Y%m%d-%H%M%S"), millis);
}

// Gives a version directory without "manifest.json" one, so later runs can read it. Best
// effort: an existing file is never rewritten and failures are ignored.
void writeMissingManifest(const std::string& versionDir, const models::Manifest& manifest) {
  std::string path = paths::Join(versionDir, "manifest.json");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  (void)paths::WriteFileAtomic(path, models::Encode(manifest), 0644);
}

}  // namespace

base::Result<bool> launcherLogContains(const std::string& path, const std::string& marker) {
  auto text = paths::ReadFile(path);
  if (!text) {
    if (base::Is(text.error(), std::errc::no_such_file_or_directory)) return false;
    return base::Fail(text.error());
  }
  return base::Contains(base::ToLowerUnicode(*text), marker);
}

base::Result<void> waitForLauncherReady(std::optional<base::Process> process, const std::string& logPath,
                                        std::chrono::nanoseconds limit, std::function<void()> poll,
                                        std::chrono::nanoseconds tick, base::Clock& clock) {
  if (!process) return base::Fail(base::NewError("launcher process is missing"));

  auto queue = std::make_shared<ExitQueue>();
  try {
    std::thread(watchExit, std::move(*process), queue).detach();
  } catch (const std::system_error& e) {
    return base::Fail(
        base::Wrap("wait for launcher process", base::FromErrno(e.code().value(), "start watcher")));
  }

  const auto start = clock.now();
  const auto deadline = start + limit;
  auto nextTick = start + tick;
  std::unique_lock lock(queue->mu);
  while (true) {
    if (!queue->message) clock.waitUntil(lock, queue->ready, std::min(nextTick, deadline));
    if (queue->message) {
      LauncherExit exit = *queue->message;
      lock.unlock();
      return judgeExit(exit, logPath);
    }
    auto now = clock.now();
    if (now >= deadline) return {};
    if (now < nextTick) continue;
    // Missed ticks are dropped, as a ticker does for a slow receiver.
    while (nextTick <= now) nextTick += tick;

    lock.unlock();
    if (poll) poll();
    if (TRY(launcherLogReady(logPath))) return {};
    lock.lock();
  }
}

base::Result<void> StartLauncher(base::Logger& log, const paths::Layout& layout, const LaunchTarget& target,
                                 WatchOptions watch) {
  writeMissingManifest(target.VersionDir, target.Manifest);

  std::string logPath = paths::Join(layout.LogsDir, launcherLogName(std::chrono::system_clock::now()));
  log.Logf("launcher output log: {}", logPath);

  launcher::StartOptions options;
  options.JavaPath = target.JavaPath;
  options.VersionDir = target.VersionDir;
  options.LauncherDir = layout.LauncherDir;
  options.LogsDir = layout.LogsDir;
  options.LogPath = logPath;
  options.Manifest = target.Manifest;
  options.ExtraArgs = target.LauncherArgs;

  launcher::LogCommand(log, options);
  auto process = launcher::Start(options);
  if (!process) return base::Fail(process.error());
  log.Logf("launcher started with pid {}", process->Pid());
  return waitForLauncherReady(std::move(*process), logPath, watch.Limit, std::move(watch.Poll), watch.Tick);
}

}  // namespace launcher
