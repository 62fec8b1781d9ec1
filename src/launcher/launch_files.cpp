/*
 * Checks a launcher's manifest before a start: both entry points normalize the launch
 * specification, then one looks for the files it names and the other tries out its arguments and
 * working directory.
 */
#include "launcher/launch_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/strings.h"
#include "launcher/launcher.h"
#include "paths/paths.h"

namespace launcher {

namespace {

base::Result<void> exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat", path));
  return {};
}

}  // namespace

base::Result<void> ValidateLaunchFiles(const std::string& dir, const models::Manifest& manifest) {
  const models::LaunchSpec spec = models::NormalizedLaunchSpec(manifest);
  // Every type other than "classpath" is checked as a jar here; CheckLaunchSpec is what rejects a
  // type that cannot run.
  if (spec.Type != "classpath") return exists(TRY(paths::SafeJoin(dir, spec.Jar)));

  if (spec.MainClass.empty()) return base::Fail(base::NewError("launch main_class is required"));
  if (spec.Classpath.empty()) return base::Fail(base::NewError("launch classpath is required"));
  for (const std::string& entry : spec.Classpath) {
    // A wildcard names whatever the directory holds at launch time, possibly nothing.
    if (paths::Base(entry) == "*") continue;
    TRY(exists(TRY(paths::SafeJoin(dir, entry))));
  }
  return {};
}

base::Result<void> CheckLaunchSpec(const std::string& dir, const models::Manifest& manifest) {
  const models::LaunchSpec spec = models::NormalizedLaunchSpec(manifest);
  // The built arguments are dropped, as only an error matters here.
  TRY(buildArgs(dir, manifest, spec, {}));
  // For dir "/data/launcher/versions/1.2" the two Dir calls give "/data/launcher", the base for
  // the working directory.
  if (auto resolved = resolveWorkingDir(paths::Dir(paths::Dir(dir)), spec.WorkingDir); !resolved)
    return base::Fail(
        base::Wrap(fmt::format("working_dir {}", base::Quote(spec.WorkingDir)), resolved.error()));
  return {};
}

}  // namespace launcher
