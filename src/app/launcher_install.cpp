/*
 * Installs a launcher version into its own directory and returns that directory. EnsureLauncher
 * reuses a directory that passes validateInstalledLauncher; otherwise it downloads to scratch,
 * stages the files, checks them and lets commitLauncherVersion rename the result into place. The
 * version directory is thus never filled bit by bit. The scratch paths are fixed names under
 * TmpDir that are emptied before use, so two installs must not run at once on the same layout.
 */
#include "app/launcher_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "archive/archive.h"
#include "models/json.h"
#include "security/security.h"

namespace app {
namespace {

constexpr const char* kDefaultDownloadingText = "Загрузка лаунчера...";

// For both values the downloaded file is the jar itself and nothing is unpacked.
bool isSingleJar(const models::Manifest& manifest) {
  return manifest.LauncherArchiveType.empty() || manifest.LauncherArchiveType == "none";
}

// Best effort: scratch directories that cannot be removed are left for the next run, which
// empties them before use.
void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Removes a scratch directory with everything in it when the scope ends.
class ScratchDir {
 public:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  ~ScratchDir() { removeAll(path_); }
  // A copy would remove the directory at the end of its own scope, while the original still needs
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  std::string path_;
};

// Follows links and accepts any type of file, a directory included; only a failed stat is an
// error.
base::Result<void> exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail(base::from_errno(errno, "stat", path));
  return {};
}

// rename cannot cross file systems, so the tmp, versions and backup directories have to share one
// for a commit to work.
base::Result<void> renamePath(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return base::fail(base::from_errno(errno, "rename", from + " " + to));
  return {};
}

// Fixed ASCII ranges, unlike isalnum, do not change with the locale, so a version gives the same
// directory name on each machine.
bool allowedInDirName(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Closes fd, keeping errno of the failure being reported.
void closeQuietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

base::Result<void> copyContents(int in, int out, const std::string& source, const std::string& dest) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::from_errno(errno, "read", source));
    }
    if (n == 0) return {};
    // write may take fewer bytes than asked: if it takes 4096 of 65536, the next call goes on at
    // buffer + 4096.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::from_errno(errno, "write", dest));
      }
      done += w;
    }
  }
}

base::Result<void> stagePayload(const std::string& downloaded, const std::string& stagingDir,
                                const models::Manifest& manifest) {
  if (!isSingleJar(manifest))
    return archive::Extract(downloaded, manifest.LauncherArchiveType, stagingDir, archive::Options{});
  // The jar gets the name the launch specification uses, whatever the download was called. That
  // name may contain directories: for "lib/app.jar" the next line creates lib in the staging
  // directory.
  const std::string target = TRY(paths::SafeJoin(stagingDir, models::normalizedLaunchSpec(manifest).Jar));
  TRY(paths::MkdirAll(paths::Dir(target), 0755));
  return copyFile(downloaded, target, 0644);
}

}  // namespace

// For sequence 42 and version "1.2 (beta)" the result is "000000000042-1.2_beta_": the space and
// the bracket form one run and share one "_". The zero padding makes names sort by number for
// sequences of up to 12 digits.
std::string versionDirName(const models::Manifest& manifest) {
  std::string version;
  bool inRun = false;
  for (unsigned char c : manifest.Version) {
    if (allowedInDirName(c)) {
      version += static_cast<char>(c);
      inRun = false;
    } else if (!inRun) {
      version += '_';
      inRun = true;
    }
  }
  return fmt::format("{:012d}-{}", manifest.Sequence, version);
}

base::Result<void> copyFile(const std::string& source, const std::string& dest, mode_t mode) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::fail(base::from_errno(errno, "open", source));
  // O_EXCL guarantees that a file opened here is new, so the unlink after a later failure removes
  // only what this call created. A failed open returns before reaching that unlink.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    // The error is built before in is closed, because close may overwrite errno.
    auto err = base::from_errno(errno, "open", dest);
    ::close(in);
    return base::fail(err);
  }

  auto copied = copyContents(in, out, source, dest);
  if (copied && ::fsync(out) != 0) copied = base::fail(base::from_errno(errno, "sync", dest));
  if (copied) {
    // close can still report a failed write, so its result counts as part of the copy. Setting out
    // to -1 keeps the cleanup below from closing the descriptor a second time.
    int rc = ::close(out);
    out = -1;
    if (rc != 0) copied = base::fail(base::from_errno(errno, "close", dest));
  }
  if (!copied) {
    if (out >= 0) closeQuietly(out);
    ::unlink(dest.c_str());
  }
  ::close(in);
  return copied;
}

base::Result<void> validateLaunchFiles(const std::string& dir, const models::Manifest& manifest) {
  const models::LaunchSpec spec = models::normalizedLaunchSpec(manifest);
  // Any type other than "classpath" is handled as a jar launch.
  if (spec.Type != "classpath") return exists(TRY(paths::SafeJoin(dir, spec.Jar)));

  if (spec.MainClass.empty()) return base::fail(base::error("launch main_class is required"));
  if (spec.Classpath.empty()) return base::fail(base::error("launch classpath is required"));
  for (const std::string& entry : spec.Classpath) {
    // A wildcard names whatever the directory holds at launch time, possibly nothing.
    if (paths::Base(entry) == "*") continue;
    TRY(exists(TRY(paths::SafeJoin(dir, entry))));
  }
  return {};
}

base::Result<void> validateInstalledLauncher(const std::string& versionDir,
                                             const models::Manifest& manifest) {
  TRY(validateLaunchFiles(versionDir, manifest));
  // For an archive, the size and hash of the document describe the downloaded archive, not the
  // unpacked files, so there is nothing to compare them with here.
  if (!isSingleJar(manifest)) return {};
  const std::string jar = TRY(paths::SafeJoin(versionDir, models::normalizedLaunchSpec(manifest).Jar));
  // The size comes first because it is cheap: a truncated jar is rejected without hashing it.
  TRY(security::ValidateExpectedSize(jar, manifest.Launcher.Size));
  return security::VerifySHA256File(jar, manifest.Launcher.SHA256);
}

base::Result<void> commitLauncherVersion(const std::string& versionDir, const std::string& stagingDir,
                                         const paths::Layout& layout) {
  TRY(paths::MkdirAll(paths::Dir(versionDir), 0755));
  // BackupDir is not created here, so it must already exist when a previous version has to be
  // moved away.
  const std::string backup = paths::Join(layout.BackupDir, "launcher-" + paths::Base(versionDir));
  // A backup left by an interrupted swap must go, since rename fails on a target directory that is
  // not empty.
  removeAll(backup);

  bool movedAway = false;
  struct stat st;
  if (::stat(versionDir.c_str(), &st) == 0) {
    TRY(renamePath(versionDir, backup));
    movedAway = true;
  } else if (errno != ENOENT) {
    return base::fail(base::from_errno(errno, "stat", versionDir));
  }

  if (auto renamed = renamePath(stagingDir, versionDir); !renamed) {
    // The result is dropped so that the caller gets the error of the rename that failed first.
    if (movedAway) (void)renamePath(backup, versionDir);
    return renamed;
  }
  if (movedAway) removeAll(backup);
  return {};
}

base::Result<std::string> EnsureLauncher(const base::Context& ctx, base::Logger& log,
                                         const downloader::Client& client, const paths::Layout& layout,
                                         const models::Manifest& manifest,
                                         const std::vector<std::string>& texts) {
  const std::string statusText =
      !texts.empty() && !texts.front().empty() ? texts.front() : kDefaultDownloadingText;
  const std::string name = versionDirName(manifest);
  const std::string versionDir = paths::Join(layout.VersionsDir, name);

  // Any failure here, be it a missing file or a wrong hash, leads to a fresh install, and its
  // error is not reported.
  if (validateInstalledLauncher(versionDir, manifest)) {
    log.logf("launcher version already installed: {}", versionDir);
    return versionDir;
  }
  log.logf("installing launcher {} sequence {}", manifest.Version, manifest.Sequence);

  const std::string downloadDir = paths::Join(layout.TmpDir, "launcher-download");
  removeAll(downloadDir);
  TRY(paths::MkdirAll(downloadDir, 0755));
  ScratchDir downloadScratch(downloadDir);

  downloader::DownloadProgress progress;
  progress.Message = statusText;
  progress.FileNumber = 1;
  progress.FileCount = 1;
  const std::string downloaded = TRY(
      client.DownloadFileWithProgress(ctx, manifest.Launcher.URLs, downloadDir, manifest.Launcher, progress));

  const std::string stagingDir = paths::Join(paths::Join(layout.TmpDir, "launcher-staging"), name);
  removeAll(stagingDir);
  TRY(paths::MkdirAll(stagingDir, 0755));
  // After a successful commit the directory has been renamed away and the destructor finds
  // nothing; on an early return it removes the unfinished tree.
  ScratchDir stagingScratch(stagingDir);

  TRY(stagePayload(downloaded, stagingDir, manifest));
  // Checked before the swap, so an archive that lacks its launch files cannot replace an installed
  // version.
  TRY(validateLaunchFiles(stagingDir, manifest));
  // Written while still staged, so the document's copy appears together with the files it
  // describes.
  TRY(paths::WriteFileAtomic(paths::Join(stagingDir, "manifest.json"), models::Encode(manifest), 0644));
  TRY(commitLauncherVersion(versionDir, stagingDir, layout));
  return versionDir;
}

}  // namespace app
