/*
 * Finds or installs the private Java runtime and returns the path of its executable. EnsureRuntime
 * returns at once if the executable is already in the target directory; otherwise
 * installRuntimePayload fills a staging directory, from one archive or from a file tree, and
 * commitRuntime swaps the result into place by renaming. The staging directory belongs to
 * EnsureRuntime's scope and has to live until that swap is done. Renaming works only within one
 * file system, so the temporary, backup and runtimes directories must share one.
 */
#include "app/runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/runtime_tree.h"
#include "archive/archive.h"

#ifndef QM_RUNTIME_OS
// Applies only when the build defines no value. SelectRuntime compares it exactly, so the spelling
// must match the OS field of the runtime records.
#define QM_RUNTIME_OS "linux"
#endif
#ifndef QM_RUNTIME_ARCH
#define QM_RUNTIME_ARCH "386"
#endif

namespace app {

const char* const kRuntimeOS = QM_RUNTIME_OS;
const char* const kRuntimeArch = QM_RUNTIME_ARCH;

namespace {

constexpr const char* kDefaultFileListText = "Получение списка файлов Java 8...";
constexpr const char* kDefaultDownloadText = "Загрузка Java 8...";

// Best effort: what cannot be removed now is emptied by the next installation.
void removeAll(const std::string& path) {
  // The error_code overload reports a failed removal here instead of throwing, which matters
  // because ScratchDir's destructor calls this.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A scratch directory that starts empty and is removed with everything in it when the scope
// ends, however it ends.
class ScratchDir {
 public:
  explicit ScratchDir(std::string path) : path_(std::move(path)) { removeAll(path_); }
  ~ScratchDir() { removeAll(path_); }
  // A copy's destructor would delete the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  base::Result<void> create() const { return paths::MkdirAll(path_, 0755); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool pathExists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling symbolic link counts as present and is moved
  // aside too.
  return ::lstat(path.c_str(), &st) == 0;
}

base::Result<void> renamePath(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return base::fail(base::from_errno(errno, "rename", from + " " + to));
  return {};
}

bool isJavaProgramName(std::string_view name) {
  return name == "java" || name == "javaw.exe" || name == "java.exe";
}

// Visits dir's entries in lexical order, depth first, without following symbolic links, and
// notes in `first` the directory above the first java program found in a "bin" directory.
// The whole tree is walked so that an unreadable part is reported, not silently skipped.
base::Result<void> findJavaRoot(const std::string& dir, std::optional<std::string>& first) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return base::fail(base::from_error_code(ec, "open", dir));
  std::vector<std::string> names;
  // On an error increment() sets the iterator to the end, so the loop stops and the check after it
  // tells a failure from a finished listing.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::fail(base::from_error_code(ec, "readdir", dir));
  // The system lists entries in no fixed order; sorting makes the choice repeatable. With
  // jdk/bin/java and jdk/jre/bin/java, "bin" sorts before "jre", so the root is jdk.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string path = paths::Join(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::fail(base::from_errno(errno, "lstat", path));
    // A symbolic link to a directory is not a directory to lstat, so it isn't entered and link
    // cycles can't trap the walk.
    if (S_ISDIR(st.st_mode)) {
      TRY(findJavaRoot(path, first));
    } else if (!first && isJavaProgramName(name) && paths::Base(dir) == "bin") {
      // For a program at /s/jre/bin/java, dir is /s/jre/bin and the root noted is /s/jre.
      first = paths::Dir(dir);
    }
  }
  return {};
}

}  // namespace

base::Result<models::RuntimeSpec> SelectRuntime(const models::List<models::RuntimeSpec>& runtimes) {
  for (const models::RuntimeSpec& runtime : runtimes) {
    // Both fields must match exactly; among duplicates the first entry wins.
    if (runtime.OS == kRuntimeOS && runtime.Arch == kRuntimeArch) return runtime;
  }
  return base::fail(base::errorf("no runtime for {}/{}", kRuntimeOS, kRuntimeArch));
}

std::optional<std::string> existingJava(const std::string& dir, const models::RuntimeSpec& runtime) {
  auto path = paths::SafeJoin(dir, runtime.Executable.empty() ? "bin/java" : runtime.Executable);
  // A path that SafeJoin refuses reads as "not installed" here, not as an error.
  if (!path) return std::nullopt;
  struct stat st;
  // stat follows symbolic links, so a link to a java program is accepted while a dangling one is
  // not.
  if (::stat(path->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return *path;
}

base::Result<std::string> runtimeRoot(const std::string& stagingDir, const models::RuntimeSpec& runtime) {
  // A root named by the record is only checked for existence; the search below is for records that
  // name none.
  if (!runtime.RootDir.empty()) {
    std::string root = TRY(paths::SafeJoin(stagingDir, runtime.RootDir));
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return base::fail(base::from_errno(errno, "stat", root));
    return root;
  }

  struct stat st;
  if (::lstat(stagingDir.c_str(), &st) != 0) return base::fail(base::from_errno(errno, "lstat", stagingDir));
  std::optional<std::string> root;
  if (S_ISDIR(st.st_mode)) TRY(findJavaRoot(stagingDir, root));
  if (!root) return base::fail(base::error("could not infer runtime root"));
  return *root;
}

base::Result<std::string> installRuntimePayload(const base::Context& ctx, base::Logger& log,
                                                const downloader::Client& client, const paths::Layout& layout,
                                                const std::string& stagingDir,
                                                const models::RuntimeSpec& runtime,
                                                const std::string& fileListText,
                                                const std::string& downloadText) {
  // The tree installer writes into stagingDir itself and returns its own root, so runtimeRoot is
  // not used for it.
  if (runtime.ArchiveType == "tree") {
    return installRuntimeTree(ctx, log, client, layout, stagingDir, runtime, fileListText, downloadText);
  }

  // Lives until this function returns, so the archive is still there for extraction and gone
  // afterwards.
  ScratchDir downloadDir(paths::Join(layout.TmpDir, "runtime-download"));
  TRY(downloadDir.create());

  downloader::DownloadProgress progress;
  progress.Message = downloadText;
  progress.FileNumber = 1;
  progress.FileCount = 1;
  const std::string downloaded = TRY(
      client.DownloadFileWithProgress(ctx, runtime.File.URLs, downloadDir.path(), runtime.File, progress));
  TRY(archive::Extract(downloaded, runtime.ArchiveType, stagingDir, archive::Options{}));
  return runtimeRoot(stagingDir, runtime);
}

base::Result<void> commitRuntime(const std::string& runtimeDir, const std::string& stagedRoot,
                                 const paths::Layout& layout) {
  // A runtimeDir ending in "java8" is backed up as "runtime-java8".
  const std::string backup = paths::Join(layout.BackupDir, "runtime-" + paths::Base(runtimeDir));
  // A leftover backup has to go first, since a directory can't be renamed onto one that isn't
  // empty.
  removeAll(backup);

  bool movedAway = false;
  if (pathExists(runtimeDir)) {
    TRY(renamePath(runtimeDir, backup));
    movedAway = true;
  }
  // TargetDir may have several parts, such as "java/8", whose parent must exist before the rename.
  TRY(paths::MkdirAll(paths::Dir(runtimeDir), 0755));

  if (auto renamed = renamePath(stagedRoot, runtimeDir); !renamed) {
    // Puts the previous runtime back when the new one can't be moved in. The result of this step
    // is ignored so that the caller gets the error of the rename that failed first.
    if (movedAway) (void)renamePath(backup, runtimeDir);
    return renamed;
  }
  removeAll(backup);
  return {};
}

base::Result<std::string> EnsureRuntime(const base::Context& ctx, base::Logger& log,
                                        const downloader::Client& client, const paths::Layout& layout,
                                        const models::RuntimeSpec& runtime,
                                        const std::vector<std::string>& texts) {
  const std::string fileListText = texts.size() > 0 && !texts[0].empty() ? texts[0] : kDefaultFileListText;
  const std::string downloadText = texts.size() > 1 && !texts[1].empty() ? texts[1] : kDefaultDownloadText;

  // The commit replaces the whole target directory, so the record has to name one.
  if (runtime.TargetDir.empty()) return base::fail(base::error("runtime target_dir is required"));
  const std::string runtimeDir = TRY(paths::SafeJoin(layout.RuntimesDir, runtime.TargetDir));

  // Presence of the executable decides; the version is not compared, so a record with a new
  // version but the same TargetDir counts as installed.
  if (auto java = existingJava(runtimeDir, runtime)) {
    log.logf("runtime already installed: {}", *java);
    return *java;
  }
  log.logf("installing runtime {} {} for {}/{}", runtime.Vendor, runtime.Version, runtime.OS, runtime.Arch);

  ScratchDir staging(paths::Join(layout.TmpDir, "runtime-staging"));
  TRY(staging.create());

  const std::string root = TRY(
      installRuntimePayload(ctx, log, client, layout, staging.path(), runtime, fileListText, downloadText));
  // Checked before the commit, so a payload without java leaves the installed directory untouched.
  const auto stagedJava = existingJava(root, runtime);
  if (!stagedJava) return base::fail(base::error("java executable not found in runtime payload"));
  (void)::chmod(stagedJava->c_str(), 0755);

  TRY(commitRuntime(runtimeDir, root, layout));
  // Looked up again because stagedJava names a path inside the staging directory, which the commit
  // has moved.
  if (auto java = existingJava(runtimeDir, runtime)) return *java;
  return base::fail(base::error("runtime install completed but java executable is missing"));
}

}  // namespace app
