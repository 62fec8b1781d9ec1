/*
 * Puts a Java runtime into its directory under the runtimes directory. Selection matches a listed
 * entry to a platform; installing is a separate call that returns at once when the entry's
 * directory holds its java executable, and otherwise stages the payload, finds the runtime root in
 * it and swaps that root into place. The same executable lookup judges the installed directory,
 * the staged root and the result of the swap. Staging happens under the temporary directory, so a
 * failure before the swap leaves the installed runtime alone.
 */
#include "install/runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "base/strings.h"
#include "install/runtime_tree.h"
#include "paths/files.h"

namespace install {

// The machine code this file is compiled to decides the platform, so that each build installs
// a runtime its machine can run.
const char* const kRuntimeOS = "linux";
#if defined(__x86_64__) && !defined(__ILP32__)
// The x32 ABI defines __x86_64__ too, but with 32-bit pointers; the __ILP32__ test keeps it out of
// this branch, and it ends at the #error below.
const char* const kRuntimeArch = "amd64";
#elif defined(__i386__)
const char* const kRuntimeArch = "386";
#elif defined(__aarch64__) && !defined(__ILP32__)
const char* const kRuntimeArch = "arm64";
#else
#error "no runtime platform name for this target (386, amd64 and arm64 are known)"
#endif

namespace {

bool isJavaProgramName(std::string_view name) {
  return name == "java" || name == "javaw.exe" || name == "java.exe";
}

}  // namespace

base::Result<models::RuntimeSpec> SelectRuntimeFor(const models::List<models::RuntimeSpec>& runtimes,
                                                   std::string_view os, std::string_view arch) {
  for (const models::RuntimeSpec& runtime : runtimes) {
    if (runtime.OS == os && runtime.Arch == arch) return runtime;
  }
  // The detail owns copies of both names because the views passed in may not outlive the error.
  return base::Fail(base::WithDetail(fmt::format("no runtime for {}/{}", os, arch),
                                     NoRuntimeForPlatform(std::string(os), std::string(arch))));
}

base::Result<models::RuntimeSpec> SelectRuntime(const models::List<models::RuntimeSpec>& runtimes) {
  return SelectRuntimeFor(runtimes, kRuntimeOS, kRuntimeArch);
}

std::optional<std::string> existingJava(const std::string& dir, const models::RuntimeSpec& runtime) {
  auto path = paths::SafeJoin(dir, runtime.Executable.empty() ? "bin/java" : runtime.Executable);
  if (!path) return std::nullopt;
  struct stat st;
  // stat follows symbolic links, so a link to a java file counts as present, while a dangling link
  // does not.
  if (::stat(path->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return *path;
}

base::Result<std::string> runtimeRoot(const std::string& stagingDir, const models::RuntimeSpec& runtime) {
  if (!runtime.RootDir.empty()) {
    std::string root = TRY(paths::SafeJoin(stagingDir, runtime.RootDir));
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat", root));
    return root;
  }

  struct stat st;
  // lstat does not follow a link: a stagingDir that is itself a symbolic link is not walked, and
  // the call ends with the inference error.
  if (::lstat(stagingDir.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "lstat", stagingDir));
  std::optional<std::string> root;
  if (S_ISDIR(st.st_mode)) {
    // The whole tree is walked so that an unreadable part is reported, not silently skipped.
    TRY(paths::WalkTree(stagingDir, paths::WalkErrors::Report, [&](const paths::WalkEntry& entry) {
      // Only the first match sets the root, and two Dir steps lead up to it: jdk/bin/java gives
      // jdk. In a JDK that also has jdk/jre/bin/java, bin comes before jre in the walk, so the
      // root is still jdk and not jdk/jre.
      if (!root && !entry.IsDir && isJavaProgramName(entry.Name) &&
          paths::Base(paths::Dir(entry.Path)) == "bin")
        root = paths::Dir(paths::Dir(entry.Path));
      return paths::WalkStep::Continue;
    }));
  }
  if (!root) return base::Fail(base::NewError("could not infer runtime root"));
  return *root;
}

base::Result<std::string> installRuntimePayload(const Installer& installer, const std::string& stagingDir,
                                                const models::RuntimeSpec& runtime,
                                                const std::string& installedRuntimeDir) {
  // A tree brings its own listing, downloads and root, so none of the archive steps below apply to
  // it.
  if (runtime.Kind() == models::RuntimeKind::Tree)
    return installRuntimeTree(installer, stagingDir, runtime, installedRuntimeDir);

  const base::Context& ctx = installer.ctx();
  const downloader::Client& client = installer.client();
  paths::ScratchDir downloadDir(paths::Join(installer.layout().TmpDir, "runtime-download"));
  TRY(downloadDir.Create());

  downloader::DownloadProgress progress;
  progress.Message = installer.texts().DownloadingJava;
  progress.FileNumber = 1;
  progress.FileCount = 1;
  const std::string downloaded = TRY(
      client.DownloadFileWithProgress(ctx, runtime.File.URLs, downloadDir.Path(), runtime.File, progress));
  const std::string& text = installer.texts().ExtractingJava;
  archive::Options options;
  // An error returned from this callback stops the extraction, which is how a cancelled run gets
  // out of a long unpack. The captured references stay valid because Extract runs within this
  // call.
  options.Progress = [&](int64_t read, int64_t total) -> base::Result<void> {
    if (auto ended = ctx.Err()) return base::Fail(*ended);
    client.reporter().Progress(text, read, total);
    return {};
  };
  TRY(archive::Extract(downloaded, runtime.ArchiveType, stagingDir, options));
  return runtimeRoot(stagingDir, runtime);
}

base::Result<void> commitRuntime(const std::string& runtimeDir, const std::string& stagedRoot,
                                 const paths::Layout& layout, Staged staged) {
  // The last argument tells the swap whether the staged files are already on stable storage. For a
  // runtimeDir ending in "java8", the backup is named "runtime-java8".
  return paths::SwapDirectory(stagedRoot, runtimeDir,
                              paths::Join(layout.BackupDir, "runtime-" + paths::Base(runtimeDir)),
                              staged == Staged::Durable);
}

base::Result<std::string> EnsureRuntime(const Installer& installer, const models::RuntimeSpec& runtime,
                                        const std::string& installedRuntimeDir) {
  base::Logger& log = installer.log();
  const paths::Layout& layout = installer.layout();
  // An empty name could not give the runtime a directory of its own below RuntimesDir, and the
  // swap replaces the whole directory it is given.
  if (runtime.TargetDir.empty()) return base::Fail(base::NewError("runtime target_dir is required"));
  const std::string runtimeDir = TRY(paths::SafeJoin(layout.RuntimesDir, runtime.TargetDir));

  // The presence of the executable alone decides; neither the version nor the contents are
  // compared with the entry.
  if (auto java = existingJava(runtimeDir, runtime)) {
    log.Logf("runtime already installed: {}", *java);
    return *java;
  }
  log.Logf("installing runtime {} {} for {}/{}", base::Printable(runtime.Vendor),
           base::Printable(runtime.Version), base::Printable(runtime.OS), base::Printable(runtime.Arch));

  paths::ScratchDir staging(paths::Join(layout.TmpDir, "runtime-staging"));
  TRY(staging.Create());

  const std::string root =
      TRY(installRuntimePayload(installer, staging.Path(), runtime, installedRuntimeDir));
  // Looked up before the swap, so that a payload without java fails while the old runtime is still
  // in place. The lookup ignores permission bits, so the file is made executable right after it.
  const auto stagedJava = existingJava(root, runtime);
  if (!stagedJava) return base::Fail(base::NewError("java executable not found in runtime payload"));
  (void)::chmod(stagedJava->c_str(), 0755);

  // A run that ended while the payload was staged keeps the runtime it had.
  if (auto ended = installer.ctx().Err()) return base::Fail(*ended);
  // A tree arrives durable, directories included (one barrier after its last file).
  TRY(commitRuntime(runtimeDir, root, layout,
                    runtime.Kind() == models::RuntimeKind::Tree ? Staged::Durable : Staged::NotFlushed));
  // The staged path no longer holds after the swap, so the executable is looked up again under
  // runtimeDir, and that is the path the caller gets.
  if (auto java = existingJava(runtimeDir, runtime)) return *java;
  return base::Fail(base::NewError("runtime install completed but java executable is missing"));
}

}  // namespace install
