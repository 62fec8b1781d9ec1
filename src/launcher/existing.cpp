/*
 * Finds a launcher already on disk and the Java to run it. LoadExistingLauncher goes through
 * candidate directories in order of preference, loads or builds a manifest for each, checks its
 * launch files and only then searches for Java. A candidate that fails the manifest or file check
 * is passed over and its error kept, while a failed Java search ends the whole attempt. Nothing is
 * cached between calls, so each one reads the disk afresh.
 */
#include "launcher/existing.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/process.h"
#include "launcher/launch_files.h"
#include "models/json.h"
#include "paths/files.h"

namespace launcher {

namespace {
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Not the negation of isDirectory: a path that stat cannot examine makes both return false.
bool isExistingNonDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A path that cannot be made absolute is kept unchanged, so the caller's own checks decide what
// becomes of it.
std::string absoluteOrAsGiven(const std::string& path) {
  auto abs = paths::Abs(path);
  return abs ? *abs : path;
}

// Subdirectory names of dir (symbolic links are not directories here), newest version
// first; nothing when dir cannot be listed.
std::vector<std::string> subdirectoriesDescending(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    std::error_code typeEc;
    if (it->symlink_status(typeEc).type() == fs::file_type::directory)
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

struct JavaCandidate {
  std::string path;
  // The start value loses to every rank javaBinaryRank gives, so the first match is taken; an
  // empty path afterwards means nothing matched.
  int rank = INT_MAX;
};

// The best-ranked Java program below dir, walking it depth first in lexical order; the walk
// ends early once nothing better can turn up, with the same answer. Unreadable parts are
// passed over.
JavaCandidate bestJavaBelow(const std::string& dir) {
  JavaCandidate best;
  (void)paths::WalkTree(dir, paths::WalkErrors::Skip, [&](const paths::WalkEntry& entry) {
    if (entry.IsDir || !isJavaBinaryName(entry.Name)) return paths::WalkStep::Continue;
    int rank = javaBinaryRank(entry.Name);
    // The strict comparison keeps the earlier of two equally ranked files. A file named "java" has
    // rank 0, which nothing can beat, so it stops the walk.
    if (rank < best.rank) best = {entry.Path, rank};
    return best.rank == 0 ? paths::WalkStep::Stop : paths::WalkStep::Continue;
  });
  return best;
}

}  // namespace

JavaSearchDirs JavaSearchDirs::current() {
  JavaSearchDirs dirs;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) dirs.ExecutableDir = paths::Dir(exe.string());
  auto cwd = std::filesystem::current_path(ec);
  // current_path sets ec anew, so a failed read of the executable link does not leave the working
  // directory empty.
  if (!ec) dirs.WorkingDir = cwd.string();
  return dirs;
}

std::vector<std::string> systemJavaNames() { return {"java"}; }

bool isJavaBinaryName(std::string_view name) { return name == "java"; }

int javaBinaryRank(std::string_view name) {
  if (name == "java") return 0;
  if (name == "javaw.exe") return 1;
  if (name == "java.exe") return 2;
  return 3;
}

models::Manifest legacyLauncherManifest(const std::string& dir, const std::string& jarName) {
  models::Manifest m;
  m.Schema = 1;
  m.Channel = "stable";
  m.Version = "local";
  m.Sequence = 0;
  m.LauncherArchiveType = "none";
  m.Launcher.Name = jarName;
  m.Launcher.Path = jarName;
  m.Launch.Type = "jar";
  m.Launch.Jar = jarName;
  // The jar stays relative to dir, as ValidateLaunchFiles joins it to dir again, while the working
  // directory is stored in absolute form where possible.
  m.Launch.WorkingDir = absoluteOrAsGiven(dir);
  return m;
}

base::Result<models::Manifest> loadExistingManifest(const std::string& dir) {
  auto text = paths::ReadFile(paths::Join(dir, "manifest.json"));
  if (text) return models::Decode<models::Manifest>(*text);
  // Only a missing manifest leads on to the bare jars. One that exists but cannot be read or
  // decoded is an error, even with a jar beside it.
  if (!base::Is(text.error(), std::errc::no_such_file_or_directory))
    return base::Fail(base::Wrap("existing manifest not readable", text.error()));
  for (const char* jar : {"Launcher.jar", "launcher.jar"}) {
    if (isExistingNonDirectory(paths::Join(dir, jar))) return legacyLauncherManifest(dir, jar);
  }
  return base::Fail(base::Wrap("existing manifest not found", text.error()));
}

std::vector<std::string> existingLauncherCandidates(const paths::Layout& layout,
                                                    const models::InstalledState& state) {
  std::vector<std::string> candidates;
  auto add = [&](const std::string& path) {
    if (path.empty()) return;
    std::string abs = absoluteOrAsGiven(path);
    // Paths are compared as text after being made absolute, so two names for one directory through
    // a symbolic link both stay.
    if (std::find(candidates.begin(), candidates.end(), abs) != candidates.end()) return;
    if (!isDirectory(abs)) return;
    candidates.push_back(std::move(abs));
  };

  // The order of these calls is the order of preference, since LoadExistingLauncher takes the
  // first candidate that passes. The recorded directory usually turns up again in the listing,
  // where add drops the repeat.
  add(state.VersionDir);
  for (const std::string& name : subdirectoriesDescending(layout.VersionsDir))
    add(paths::Join(layout.VersionsDir, name));
  add(layout.LauncherDir);
  add(layout.Root);
  return candidates;
}

base::Result<std::string> findInstalledJava(const paths::Layout& layout, const models::InstalledState& state,
                                            const JavaSearchDirs& dirs) {
  if (!state.JavaPath.empty() && isExistingNonDirectory(state.JavaPath)) return state.JavaPath;

  std::vector<std::string> roots;
  for (const std::string& root :
       {state.RuntimeDir, layout.RuntimesDir, dirs.ExecutableDir, dirs.WorkingDir}) {
    // Skipping repeats saves walking the same tree twice, for instance when the executable's
    // directory is also the working directory.
    if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  for (const std::string& root : roots) {
    if (!isDirectory(root)) continue;
    JavaCandidate best = bestJavaBelow(root);
    // An earlier root wins whatever a later one holds; ranks are compared only within one root.
    if (!best.path.empty()) return best.path;
  }

  for (const std::string& name : systemJavaNames()) {
    if (auto found = base::LookPath(name)) return *found;
  }
  return base::Fail(base::NewError("installed java not found"));
}

base::Result<ExistingLauncher> LoadExistingLauncher(const paths::Layout& layout,
                                                    const models::InstalledState& state,
                                                    const JavaSearchDirs& dirs) {
  std::vector<std::string> candidates = existingLauncherCandidates(layout, state);
  // Past this check the loop runs at least once, which the use of lastError after it relies on.
  if (candidates.empty()) return base::Fail(base::NewError("no installed launcher is available"));

  std::optional<base::Error> lastError;
  for (const std::string& dir : candidates) {
    auto manifest = loadExistingManifest(dir);
    if (!manifest) {
      lastError = manifest.error();
      continue;
    }
    if (auto files = ValidateLaunchFiles(dir, *manifest); !files) {
      lastError = files.error();
      continue;
    }
    // Java does not depend on the candidate: without it no other candidate can start either.
    auto java = findInstalledJava(layout, state, dirs);
    if (!java) return base::Fail(base::Wrap("local launcher found, but java is unavailable", java.error()));
    return ExistingLauncher{*java, dir, std::move(*manifest)};
  }
  // Each pass that did not return has set lastError, so it holds a value here, that of the last
  // candidate tried.
  return base::Fail(base::Wrap("no launchable local launcher", *lastError));
}

base::Result<void> ExistingLauncherAvailable(const paths::Layout& layout, const models::InstalledState& state,
                                             const JavaSearchDirs& dirs) {
  // Runs the full search and drops what it found, so it costs as much as loading and gives the
  // same errors.
  TRY(LoadExistingLauncher(layout, state, dirs));
  return {};
}

}  // namespace launcher
