#include "install/runtime_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "base/strings.h"
#include "models/json.h"
#include "paths/files.h"
#include "security/security.h"
#include "sources/runtime_tree_urls.h"

namespace install {
namespace {

constexpr int kProgressLogEvery = 100;

// A listing is held to the limits of an archive, before anything is fetched.
base::Result<void> checkLimits(const models::RuntimeTreeManifest& manifest) {
  if (manifest.Files.size() > static_cast<size_t>(archive::kDefaultMaxFiles))
    return base::Fail(base::Errorf("runtime tree lists too many files: {} (at most {})",
                                   manifest.Files.size(), archive::kDefaultMaxFiles));
  int64_t total = 0;
  for (const models::RuntimeTreeFile& file : manifest.Files) {
    if (file.Size > 0 && file.Size > archive::kDefaultMaxTotalBytes - total)
      return base::Fail(base::Errorf("runtime tree size exceeds limit {}", archive::kDefaultMaxTotalBytes));
    if (file.Size > 0) total += file.Size;
  }
  return {};
}

// completed + size. Listed sizes are untrusted and only positive ones are verified, so a run of
// huge negative sizes must not overflow the count: it stops at the int64_t range instead.
int64_t addSize(int64_t completed, int64_t size) {
  int64_t sum = 0;
  if (__builtin_add_overflow(completed, size, &sum))
    return size < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return sum;
}

// Installed runtime directories whose files a tree may take: `preferred` when it is a
// directory right below the runtimes directory, then the other directories there in name
// order.
std::vector<std::string> reuseSources(const paths::Layout& layout, const std::string& preferred) {
  std::vector<std::string> sources;
  auto isRuntimeDir = [&](const std::string& dir) {
    struct stat st;
    return paths::Dir(dir) == paths::Clean(layout.RuntimesDir) && ::lstat(dir.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
  };
  if (!preferred.empty() && isRuntimeDir(paths::Clean(preferred))) sources.push_back(paths::Clean(preferred));
  std::error_code ec;
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(layout.RuntimesDir, ec)) {
    std::string dir = paths::Join(layout.RuntimesDir, entry.path().filename().string());
    if (isRuntimeDir(dir) && (sources.empty() || dir != sources.front())) others.push_back(std::move(dir));
  }
  std::sort(others.begin(), others.end());
  sources.insert(sources.end(), others.begin(), others.end());
  return sources;
}

// Places entry at target from the first source that holds a file at the same relative path
// with its size and digest: the bytes are copied beside target (the file systems that can
// share blocks do), and the copy itself is measured and hashed before it takes the name, so
// what is installed is what was checked. False, with nothing left behind, when no source
// has it; the file is then downloaded.
bool placeFromInstalled(const std::vector<std::string>& sources, const models::RuntimeTreeFile& entry,
                        const std::string& target, mode_t mode) {
  for (const std::string& source : sources) {
    auto path = paths::SafeJoin(source, entry.Path);
    if (!path) continue;
    int in = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) continue;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || (entry.Size > 0 && st.st_size != entry.Size)) {
      ::close(in);
      continue;
    }
    auto temp = paths::CreateTemp(paths::Dir(target), ".reuse-", mode);
    if (!temp) {
      ::close(in);
      return false;
    }
    bool placed = paths::CopyFileData(in, temp->fd, *path, temp->path).has_value();
    ::close(in);
    struct stat copied;
    placed = placed && ::fstat(temp->fd, &copied) == 0 && (entry.Size <= 0 || copied.st_size == entry.Size);
    if (placed) {
      auto digest = security::SHA256File(temp->path);
      placed = digest && security::VerifySHA256Hex(*digest, entry.SHA256).has_value();
    }
    if (placed) ::sync_file_range(temp->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    placed = ::close(temp->fd) == 0 && placed;
    placed =
        placed && ::renameat2(AT_FDCWD, temp->path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    if (placed) return true;
    ::unlink(temp->path.c_str());
  }
  return false;
}

}  // namespace

base::Result<std::string> installRuntimeTree(const base::Context& ctx, base::Logger& log,
                                             const downloader::Client& client, const paths::Layout& layout,
                                             const std::string& stagingDir,
                                             const models::RuntimeSpec& runtime,
                                             const std::string& fileListText, const std::string& downloadText,
                                             const std::string& installedRuntimeDir) {
  const models::FileSpec& listing = runtime.File;
  if (listing.URLs.empty()) return base::Fail(base::NewError("runtime tree manifest URLs are required"));

  models::List<models::Endpoint> fileBases = runtime.BaseURLs;
  if (fileBases.empty()) fileBases = TRY(sources::DeriveBaseURLs(listing.URLs));

  paths::ScratchDir manifestDir(paths::Join(layout.TmpDir, "runtime-tree-manifest"));
  TRY(manifestDir.Create());

  downloader::DownloadProgress listingProgress;
  listingProgress.Message = fileListText;
  const std::string listingPath =
      TRY(client.DownloadFileWithProgress(ctx, listing.URLs, manifestDir.Path(), listing, listingProgress));
  const std::string listingText = TRY(paths::ReadFile(listingPath));
  const auto manifest = TRY(models::Decode<models::RuntimeTreeManifest>(listingText));

  if (manifest.Schema < 1) return base::Fail(base::NewError("runtime tree schema is required"));
  if (manifest.Files.empty()) return base::Fail(base::NewError("runtime tree has no files"));
  TRY(checkLimits(manifest));

  const int64_t total = sources::RuntimeTreeTotalSize(manifest);
  const auto tracker = downloader::NewTransferTracker();

  std::string root = stagingDir;
  if (!manifest.RootDir.empty()) root = TRY(paths::SafeJoin(stagingDir, manifest.RootDir));
  TRY(paths::MkdirAll(root, 0755));
  // Opened before the first file is written, so that the barrier reports any write-back
  // failure of the files placed below.
  paths::FileSystemBarrier barrier;
  TRY(barrier.Open(stagingDir));

  const std::vector<std::string> installed = reuseSources(layout, installedRuntimeDir);
  const int fileCount = static_cast<int>(manifest.Files.size());
  int64_t completed = 0;
  int reused = 0;
  for (int i = 0; i < fileCount; ++i) {
    const models::RuntimeTreeFile& entry = manifest.Files[static_cast<size_t>(i)];
    if (entry.Path.empty()) return base::Fail(base::Errorf("runtime tree file {} has empty path", i));

    auto target = paths::SafeJoin(root, entry.Path);
    if (!target) {
      return base::Fail(base::WrapAs(fmt::format("runtime tree file {} is unsafe: {}",
                                                 base::Quote(entry.Path), target.error().Message()),
                                     target.error()));
    }
    const std::string dir = paths::Dir(*target);
    TRY(paths::MkdirAll(dir, 0755));

    const models::List<models::Endpoint> endpoints = TRY(sources::TreeFileEndpoints(fileBases, entry.Path));

    const mode_t mode = entry.Executable || sources::IsRuntimeExecutablePath(entry.Path) ? 0755 : 0644;
    if (placeFromInstalled(installed, entry, *target, mode)) {
      ++reused;
    } else {
      models::FileSpec spec;
      spec.Name = paths::Base(*target);
      spec.Size = entry.Size;
      spec.SHA256 = entry.SHA256;
      spec.URLs = endpoints;

      downloader::DownloadProgress progress;
      progress.Message = downloadText;
      progress.Completed = completed;
      progress.Total = total;
      progress.FileNumber = i + 1;
      progress.FileCount = fileCount;
      progress.Tracker = tracker;
      // Straight into its place: verified under a temporary name beside it, then renamed; a
      // path listed twice is refused at the second rename.
      downloader::Placement placement;
      placement.mode = mode;
      placement.flush = false;
      placement.replace = false;
      auto downloaded = client.DownloadFileWithProgress(ctx, endpoints, dir, spec, progress, placement);
      if (!downloaded) {
        return base::Fail(base::WrapAs(fmt::format("download runtime file {}: {}", base::Quote(entry.Path),
                                                   downloaded.error().Message()),
                                       downloaded.error()));
      }
    }

    completed = addSize(completed, entry.Size);
    if ((i + 1) % kProgressLogEvery == 0) log.Logf("runtime tree downloaded {}/{} files", i + 1, fileCount);
  }
  if (reused > 0) log.Logf("runtime tree: {} of {} files taken from installed runtimes", reused, fileCount);
  // Every file is on stable storage before the tree can take the runtime's place; the
  // directories are flushed as it does.
  TRY(barrier.Wait());
  return root;
}

}  // namespace install
