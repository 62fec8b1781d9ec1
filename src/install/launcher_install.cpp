/*
 * Installs one launcher version into a directory of its own. A directory that already validates is
 * returned as it is; otherwise the payload is downloaded, staged under the temporary directory,
 * checked there and swapped into place. Nothing in the versions directory changes before that
 * swap, so a failure in an earlier step leaves it as it was.
 */
#include "install/launcher_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "archive/archive.h"
#include "base/strings.h"
#include "launcher/launch_files.h"
#include "models/json.h"
#include "paths/files.h"
#include "security/security.h"

namespace install {
namespace {

// An empty type and "none" both mean that the download is the jar itself, with nothing to unpack.
bool isSingleJar(const models::Manifest& manifest) {
  return manifest.LauncherArchiveType.empty() || manifest.LauncherArchiveType == "none";
}

base::Result<void> stagePayload(const std::string& downloaded, const std::string& stagingDir,
                                const models::Manifest& manifest) {
  if (!isSingleJar(manifest))
    return archive::Extract(downloaded, manifest.LauncherArchiveType, stagingDir, archive::Options{});
  // The jar may sit in a subdirectory: for a Jar of "lib/app.jar", lib has to be made before the
  // copy.
  const std::string target = TRY(paths::SafeJoin(stagingDir, models::NormalizedLaunchSpec(manifest).Jar));
  TRY(paths::MkdirAll(paths::Dir(target), 0755));
  return paths::CopyToNewFile(downloaded, target, 0644);
}

}  // namespace

std::string versionDirName(const models::Manifest& manifest) {
  // Padding to 12 digits makes name order follow sequence order: sequence 42 with version "1.2"
  // gives "000000000042-1.2".
  return fmt::format("{:012d}-{}", manifest.Sequence, paths::SafeElement(manifest.Version));
}

base::Result<void> validateInstalledLauncher(const std::string& versionDir,
                                             const models::Manifest& manifest) {
  TRY(launcher::ValidateLaunchFiles(versionDir, manifest));
  // For an archive, the manifest's size and digest describe the downloaded file, not what was
  // unpacked from it, so there is nothing here to compare them with.
  if (!isSingleJar(manifest)) return {};
  const std::string jar = TRY(paths::SafeJoin(versionDir, models::NormalizedLaunchSpec(manifest).Jar));
  TRY(security::ValidateExpectedSize(jar, manifest.Launcher.Size));
  return security::VerifySHA256File(jar, manifest.Launcher.SHA256);
}

base::Result<void> commitLauncherVersion(const std::string& versionDir, const std::string& stagingDir,
                                         const paths::Layout& layout) {
  return paths::SwapDirectory(stagingDir, versionDir,
                              paths::Join(layout.BackupDir, "launcher-" + paths::Base(versionDir)));
}

base::Result<std::string> EnsureLauncher(const Installer& installer, const models::Manifest& manifest) {
  const base::Context& ctx = installer.ctx();
  base::Logger& log = installer.log();
  const paths::Layout& layout = installer.layout();
  const std::string name = versionDirName(manifest);
  const std::string versionDir = paths::Join(layout.VersionsDir, name);

  // A failure here, a missing directory included, is not reported; it only leads to a fresh
  // install.
  if (validateInstalledLauncher(versionDir, manifest)) {
    log.Logf("launcher version already installed: {}", versionDir);
    return versionDir;
  }
  log.Logf("installing launcher {} sequence {}", base::Printable(manifest.Version), manifest.Sequence);

  paths::ScratchDir downloadDir(paths::Join(layout.TmpDir, "launcher-download"));
  TRY(downloadDir.Create());

  downloader::DownloadProgress progress;
  progress.Message = installer.texts().DownloadingLauncher;
  progress.FileNumber = 1;
  progress.FileCount = 1;
  const std::string downloaded = TRY(installer.client().DownloadFileWithProgress(
      ctx, manifest.Launcher.URLs, downloadDir.Path(), manifest.Launcher, progress));

  paths::ScratchDir staging(paths::Join(paths::Join(layout.TmpDir, "launcher-staging"), name));
  TRY(staging.Create());
  const std::string& stagingDir = staging.Path();

  TRY(stagePayload(downloaded, stagingDir, manifest));
  // Checked while still staged, so that a payload without its launch files fails before an
  // existing version directory is replaced.
  TRY(launcher::ValidateLaunchFiles(stagingDir, manifest));
  TRY(launcher::CheckLaunchSpec(stagingDir, manifest));
  TRY(paths::WriteFileAtomic(paths::Join(stagingDir, "manifest.json"), models::Encode(manifest), 0644));
  // A run that ended while the version was staged installs nothing.
  if (auto ended = ctx.Err()) return base::Fail(*ended);
  TRY(commitLauncherVersion(versionDir, stagingDir, layout));
  return versionDir;
}

}  // namespace install
