#include "install/runtime_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "archive/archive.h"
#include "base/strings.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/pending_file.h"
#include "paths/unique_fd.h"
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

// Whether a file with the permission bits `have` can stand for one created with `mode`
// (before the umask): it grants nothing beyond mode, and its owner has what mode gives.
bool madeWithMode(mode_t have, mode_t mode) {
  have &= 07777;
  return (have & ~mode) == 0 && (have & 0700) == (mode & 0700);
}

// Opens an installed file for reading without touching its access time where the process
// may (it owns the file), so that checking a tree writes nothing. Whatever stands at the path
// opens at once (a FIFO does not wait for a writer) and is then refused unless it is a file.
base::Result<paths::UniqueFd> openInstalled(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
  auto fd = paths::Open(path, kFlags | O_NOATIME);
  if (!fd && base::Is(fd.error(), std::errc::operation_not_permitted)) return paths::Open(path, kFlags);
  return fd;
}

// Copies the open installed file `in` (read from `from`) beside target and gives the copy
// target's name once it is measured and hashed, so that what is installed is what was
// checked. The copy has no name until then where the file system allows, so that a run that
// dies leaves nothing behind. False, with nothing left, when the copy is not the listed file
// or cannot be made.
bool copyInstalled(int in, const std::string& from, const models::RuntimeTreeFile& entry,
                   const std::string& target, mode_t mode) {
  auto copy = paths::PendingFile::Create(paths::Dir(target), ".reuse-", mode, paths::Naming::PreferUnnamed);
  if (!copy) return false;
  struct stat copied;
  bool placed = paths::CopyFileData(in, copy->fd(), from, copy->Path()).has_value() &&
                ::fstat(copy->fd(), &copied) == 0 && (entry.Size <= 0 || copied.st_size == entry.Size) &&
                ::lseek(copy->fd(), 0, SEEK_SET) == 0;
  if (placed) {
    auto digest = security::SHA256FileData(copy->fd(), copy->Path());
    placed = digest && security::VerifySHA256Hex(*digest, entry.SHA256).has_value();
  }
  return placed && copy->Commit(target, paths::Replace::No).has_value();
}

// Places entry at target from the first source that holds a file at the same relative path
// with its size and digest. A file with the right permission bits is hashed and, when it
// matches, linked at target: installed runtimes are never changed in place (every file is
// written under a temporary name and renamed), so the two runtimes share it safely and
// nothing is written. Otherwise, or where the link fails (another file system), the bytes
// are copied (the file systems that can share blocks do) and the copy checked in its turn.
// False, with nothing left behind, when no source has it; the file is then downloaded.
bool placeFromInstalled(const std::vector<std::string>& sources, const models::RuntimeTreeFile& entry,
                        const std::string& target, mode_t mode) {
  for (const std::string& source : sources) {
    auto path = paths::SafeJoin(source, entry.Path);
    if (!path) continue;
    auto in = openInstalled(*path);
    if (!in) continue;
    struct stat st;
    if (::fstat(in->get(), &st) != 0 || !S_ISREG(st.st_mode) || (entry.Size > 0 && st.st_size != entry.Size))
      continue;
    if (madeWithMode(st.st_mode, mode)) {
      auto digest = security::SHA256FileData(in->get(), *path);
      if (!digest || !security::VerifySHA256Hex(*digest, entry.SHA256)) continue;
      // The very file that was read, whatever its path names by now.
      if (paths::LinkOpenFile(in->get(), target)) return true;
      if (::lseek(in->get(), 0, SEEK_SET) != 0) continue;
    }
    if (copyInstalled(in->get(), *path, entry, target, mode)) return true;
  }
  return false;
}

// One listed file, checked. Its place and its addresses are worked out when it is fetched,
// so that a long listing costs little memory and its work spreads over the transfers.
struct TreeJob {
  const models::RuntimeTreeFile* entry;
  mode_t mode;
};

// Fetches the files of a tree, up to a given number at once: each is taken from an
// installed runtime when one has it unchanged, and downloaded otherwise. Files are begun in
// listing order. When one fails for good, the transfers of the files after it are cancelled
// and no further file is begun, while those before it run to their end; so the error
// returned is that of the first failing file in listing order, the one a fetch of one file at
// a time would meet.
class TreeFetch {
 public:
  TreeFetch(const base::Context& ctx, base::Logger& log, const downloader::Client& client,
            const std::vector<TreeJob>& jobs, const std::string& root,
            const models::List<models::Endpoint>& fileBases, std::vector<std::string> installed)
      : ctx_(ctx),
        log_(log),
        client_(client),
        jobs_(jobs),
        root_(root),
        fileURLs_(fileBases),
        installed_(std::move(installed)) {}

  downloader::DownloadProgress progress;  // the fields every file shares
  int reused = 0;                         // files taken from installed runtimes

  base::Result<void> run(int parallel) {
    const size_t count =
        std::clamp<size_t>(parallel > 0 ? static_cast<size_t>(parallel) : 1, 1, jobs_.size());
    workers_.reserve(count);
    for (size_t i = 0; i < count; ++i) workers_.push_back(Worker{base::Context::WithCancel(ctx_)});
    if (count == 1) {
      work(workers_.front());
    } else {
      std::vector<std::jthread> threads;
      threads.reserve(count);
      for (Worker& w : workers_) threads.emplace_back([this, &w] { work(w); });
    }
    if (failures_.empty()) return {};
    const auto& [index, failure] = *failures_.begin();
    if (failure.step != Step::Download) return base::Fail(failure.err);
    return base::Fail(base::WrapAs(fmt::format("download runtime file {}: {}",
                                               base::Quote(jobs_[index].entry->Path), failure.err.Message()),
                                   failure.err));
  }

 private:
  static constexpr size_t kIdle = SIZE_MAX;

  struct Worker {
    base::Context ctx;       // ends the transfer when a file before this one fails
    size_t current = kIdle;  // the index of the file being fetched
  };

  // The step of a file's fetch under way: working out its place and addresses, or its download.
  enum class Step { Locate, Download };

  struct Failure {
    base::Error err;
    Step step;
  };

  void work(Worker& w) {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (next_ >= jobs_.size() || next_ > failedAt_) return;
        w.current = next_++;
      }
      const size_t i = w.current;
      Step step = Step::Download;
      auto fetched = fetchOne(jobs_[i], w.ctx, step);
      std::lock_guard lock(mu_);
      w.current = kIdle;
      if (!fetched) {
        failures_.emplace(i, Failure{fetched.error(), step});
        if (i < failedAt_) {
          failedAt_ = i;
          for (Worker& other : workers_)
            if (other.current != kIdle && other.current > i) other.ctx.Cancel();
        }
        return;
      }
      if (++done_ % kProgressLogEvery == 0)
        log_.Logf("runtime tree downloaded {}/{} files", done_, jobs_.size());
    }
  }

  // step: the step under way when it returns (a failure's step).
  base::Result<void> fetchOne(const TreeJob& job, const base::Context& ctx, Step& step) {
    const models::RuntimeTreeFile& entry = *job.entry;
    step = Step::Locate;
    // A run that ended places no more files, not even those taken from installed runtimes.
    if (auto ended = ctx.Err()) return base::Fail(*ended);
    const std::string target = TRY(paths::SafeJoin(root_, entry.Path));
    if (placeFromInstalled(installed_, entry, target, job.mode)) {
      progress.Group->finished(entry.Size);
      std::lock_guard lock(mu_);
      ++reused;
      return {};
    }
    models::FileSpec spec;
    spec.URLs = TRY(fileURLs_.endpoints(entry.Path));
    step = Step::Download;
    spec.Name = paths::Base(target);
    spec.Size = entry.Size;
    spec.SHA256 = entry.SHA256;
    // Straight into its place: verified under a temporary name beside it, then renamed; a
    // path listed twice is refused at the second rename.
    downloader::Placement placement;
    placement.mode = job.mode;
    placement.durability = downloader::Durability::StartWriteBack;
    placement.replace = paths::Replace::No;
    placement.destDir = downloader::DestDir::Exists;  // made when the entries were checked
    TRY(client_.DownloadFileWithProgress(ctx, spec.URLs, paths::Dir(target), spec, progress, placement));
    progress.Group->finished(entry.Size);
    return {};
  }

  const base::Context& ctx_;
  base::Logger& log_;
  const downloader::Client& client_;
  const std::vector<TreeJob>& jobs_;
  const std::string& root_;
  const sources::TreeFileURLs fileURLs_;
  const std::vector<std::string> installed_;
  std::vector<Worker> workers_;
  std::mutex mu_;
  size_t next_ = 0;                     // the next file to begin
  size_t failedAt_ = kIdle;             // the first file that failed for good
  size_t done_ = 0;                     // files in place
  std::map<size_t, Failure> failures_;  // by listing index
};

}  // namespace

base::Result<std::string> installRuntimeTree(const Installer& installer, const std::string& stagingDir,
                                             const models::RuntimeSpec& runtime,
                                             const std::string& installedRuntimeDir) {
  const base::Context& ctx = installer.ctx();
  base::Logger& log = installer.log();
  const downloader::Client& client = installer.client();
  const paths::Layout& layout = installer.layout();
  const models::FileSpec& listing = runtime.File;
  if (listing.URLs.empty()) return base::Fail(base::NewError("runtime tree manifest URLs are required"));

  models::List<models::Endpoint> fileBases = runtime.BaseURLs;
  if (fileBases.empty()) fileBases = TRY(sources::DeriveBaseURLs(listing.URLs));

  paths::ScratchDir manifestDir(paths::Join(layout.TmpDir, "runtime-tree-manifest"));
  TRY(manifestDir.Create());

  downloader::DownloadProgress listingProgress;
  listingProgress.Message = installer.texts().FetchingJavaList;
  // A scratch file, read once and removed: it need not reach the disk.
  downloader::Placement scratch;
  scratch.durability = downloader::Durability::StartWriteBack;
  const std::string listingPath = TRY(client.DownloadFileWithProgress(ctx, listing.URLs, manifestDir.Path(),
                                                                      listing, listingProgress, scratch));
  // Its files are read one by one, and its text goes once it is read.
  const auto manifest = TRY(models::DecodeStreamingList(TRY(paths::ReadFile(listingPath)), "files",
                                                        &models::RuntimeTreeManifest::Files));

  if (manifest.Schema < 1) return base::Fail(base::NewError("runtime tree schema is required"));
  if (manifest.Files.empty()) return base::Fail(base::NewError("runtime tree has no files"));
  TRY(checkLimits(manifest));

  std::string root = stagingDir;
  if (!manifest.RootDir.empty()) root = TRY(paths::SafeJoin(stagingDir, manifest.RootDir));
  TRY(paths::MkdirAll(root, 0755));
  // Opened before the first file is written, so that the barrier reports any write-back
  // failure of the files placed below.
  paths::FileSystemBarrier barrier;
  TRY(barrier.Open(stagingDir));

  // Every entry is checked, and its directory made, before any file is fetched.
  const int fileCount = static_cast<int>(manifest.Files.size());
  std::vector<TreeJob> jobs;
  jobs.reserve(manifest.Files.size());
  std::set<std::string> madeDirs;
  for (int i = 0; i < fileCount; ++i) {
    const models::RuntimeTreeFile& entry = manifest.Files[static_cast<size_t>(i)];
    if (entry.Path.empty()) return base::Fail(base::Errorf("runtime tree file {} has empty path", i));
    auto target = paths::SafeJoin(root, entry.Path);
    if (!target) {
      return base::Fail(base::WrapAs(fmt::format("runtime tree file {} is unsafe: {}",
                                                 base::Quote(entry.Path), target.error().Message()),
                                     target.error()));
    }
    TRY(sources::CheckTreeFilePath(entry.Path));
    if (std::string dir = paths::Dir(*target); !madeDirs.contains(dir)) {
      TRY(paths::MkdirAll(dir, 0755));
      madeDirs.insert(std::move(dir));
    }
    const bool executable = entry.Executable || sources::IsRuntimeExecutablePath(entry.Path);
    jobs.push_back({&entry, static_cast<mode_t>(executable ? 0755 : 0644)});
  }

  TreeFetch fetch(ctx, log, client, jobs, root, fileBases, reuseSources(layout, installedRuntimeDir));
  fetch.progress.Message = installer.texts().DownloadingJava;
  fetch.progress.Total = sources::RuntimeTreeTotalSize(manifest);
  fetch.progress.FileCount = fileCount;
  fetch.progress.Tracker = downloader::NewTransferTracker();
  // Files fetched one at a time show a status each; many at once, at most 20 a second.
  using namespace std::chrono_literals;
  fetch.progress.Group = std::make_shared<downloader::ProgressGroup>(
      fileCount, client.options().parallelDownloads > 1 ? base::Duration(50ms) : base::Duration::zero());
  TRY(fetch.run(client.options().parallelDownloads));
  const int reused = fetch.reused;
  if (reused > 0) log.Logf("runtime tree: {} of {} files taken from installed runtimes", reused, fileCount);
  // Every file and directory of the tree is on stable storage before the tree can take the
  // runtime's place.
  TRY(barrier.Wait());
  return root;
}

}  // namespace install
