/*
 * Installs a runtime that is published as a listing plus separate files. installRuntimeTree
 * downloads and decodes the listing, then takes the entries in order: it checks the path,
 * downloads the file into a scratch directory, copies it to its place under the root with the
 * right mode and deletes the download. The first failure ends the run and leaves a partial tree in
 * stagingDir, which the caller owns and must clean up. Progress is counted in listed bytes over
 * the whole tree, so the files share one total and one tracker.
 */
#include "app/runtime_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "app/launcher_install.h"
#include "app/runtime_tree_urls.h"
#include "base/strings.h"
#include "models/json.h"

namespace app {
namespace {

constexpr int kProgressLogEvery = 100;

// A scratch directory that starts empty and is removed with everything in it when the scope
// ends, however it ends. Removal is best effort: leftovers are emptied by the next run.
class ScratchDir {
 public:
  explicit ScratchDir(std::string path) : path_(std::move(path)) { removeAll(); }
  ~ScratchDir() { removeAll(); }
  // Two owners of one path would each remove it, the first while the second still works there.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  base::Result<void> create() const { return paths::MkdirAll(path_, 0755); }
  const std::string& path() const { return path_; }

 private:
  void removeAll() const {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path_;
};

base::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::from_errno(errno, "open", path));
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Built before the close, which may overwrite errno.
      auto err = base::from_errno(errno, "read", path);
      ::close(fd);
      return base::fail(err);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// completed + size. Listed sizes are untrusted and only positive ones are verified, so a run of
// huge negative sizes must not overflow the count: it stops at the int64_t range instead.
int64_t addSize(int64_t completed, int64_t size) {
  int64_t sum = 0;
  // A sum can only overflow when both numbers have the same sign, so the sign of size tells which
  // end was passed: the maximum minus 5, plus 10, stays at the maximum.
  if (__builtin_add_overflow(completed, size, &sum))
    return size < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return sum;
}

}  // namespace

base::Result<std::string> installRuntimeTree(const base::Context& ctx, base::Logger& log,
                                             const downloader::Client& client, const paths::Layout& layout,
                                             const std::string& stagingDir,
                                             const models::RuntimeSpec& runtime,
                                             const std::string& fileListText,
                                             const std::string& downloadText) {
  const models::FileSpec& listing = runtime.File;
  if (listing.URLs.empty()) return base::fail(base::error("runtime tree manifest URLs are required"));

  models::List<models::Endpoint> fileBases = runtime.BaseURLs;
  // Without base addresses in the record, the files are looked for relative to where the listing
  // itself is published.
  if (fileBases.empty()) fileBases = TRY(deriveBaseURLs(listing.URLs));

  ScratchDir manifestDir(paths::Join(layout.TmpDir, "runtime-tree-manifest"));
  TRY(manifestDir.create());

  downloader::DownloadProgress listingProgress;
  listingProgress.Message = fileListText;
  const std::string listingPath =
      TRY(client.DownloadFileWithProgress(ctx, listing.URLs, manifestDir.path(), listing, listingProgress));
  const std::string listingText = TRY(readWholeFile(listingPath));
  const auto manifest = TRY(models::Decode<models::RuntimeTreeManifest>(listingText));

  // Rejects a listing whose schema is zero or negative before any of its entries is used.
  if (manifest.Schema < 1) return base::fail(base::error("runtime tree schema is required"));
  if (manifest.Files.empty()) return base::fail(base::error("runtime tree has no files"));

  const int64_t total = runtimeTreeTotalSize(manifest);
  // Created once outside the loop, so transfer measurement runs on across files instead of
  // starting again with each.
  const auto tracker = downloader::NewTransferTracker();

  std::string root = stagingDir;
  // The root comes from the listing, not from the runtime record's RootDir. It goes through
  // SafeJoin because the listing is downloaded data.
  if (!manifest.RootDir.empty()) root = TRY(paths::SafeJoin(stagingDir, manifest.RootDir));
  TRY(paths::MkdirAll(root, 0755));

  ScratchDir filesDir(paths::Join(layout.TmpDir, "runtime-tree-files"));
  TRY(filesDir.create());

  const int fileCount = static_cast<int>(manifest.Files.size());
  int64_t completed = 0;
  for (int i = 0; i < fileCount; ++i) {
    const models::RuntimeTreeFile& entry = manifest.Files[static_cast<size_t>(i)];
    // The index in this message counts from 0, while FileNumber below counts from 1.
    if (entry.Path.empty()) return base::fail(base::errorf("runtime tree file {} has empty path", i));

    auto target = paths::SafeJoin(root, entry.Path);
    // Entry paths come from the listing too, so a refused one ends the installation before
    // anything is written for it. The wrapped error keeps the cause and adds the quoted path.
    if (!target) {
      return base::fail(base::wrap_as(fmt::format("runtime tree file {} is unsafe: {}",
                                                  base::quote(entry.Path), target.error().message()),
                                      target.error()));
    }
    TRY(paths::MkdirAll(paths::Dir(*target), 0755));

    const models::List<models::Endpoint> endpoints = TRY(treeFileEndpoints(fileBases, entry.Path));

    models::FileSpec spec;
    // Just the last part of the path: lib/a.txt and bin/a.txt both give "a.txt". They share
    // filesDir without meeting because each download is deleted before the next starts.
    spec.Name = paths::Base(entry.Path);
    spec.Size = entry.Size;
    spec.SHA256 = entry.SHA256;
    spec.URLs = endpoints;

    downloader::DownloadProgress progress;
    progress.Message = downloadText;
    // Bytes of the entries before this one. With sizes 10, 20 and 30, the third file starts at 30
    // of 60.
    progress.Completed = completed;
    progress.Total = total;
    progress.FileNumber = i + 1;
    progress.FileCount = fileCount;
    progress.Tracker = tracker;
    auto downloaded = client.DownloadFileWithProgress(ctx, endpoints, filesDir.path(), spec, progress);
    if (!downloaded) {
      return base::fail(base::wrap_as(
          fmt::format("download runtime file {}: {}", base::quote(entry.Path), downloaded.error().message()),
          downloaded.error()));
    }

    // The condition is the whole "or": a file is made executable when the listing says so or when
    // its path is a known program path, even if the listing leaves the flag out.
    const mode_t mode = entry.Executable || isRuntimeExecutablePath(entry.Path) ? 0755 : 0644;
    auto copied = copyFile(*downloaded, *target, mode);
    // The copy's result is held back until the download is deleted, so a failed copy doesn't keep
    // the file. It also keeps the scratch space to about one file at a time.
    removeFile(*downloaded);
    TRY(std::move(copied));

    // Adds the listed size, not a measured one, to stay in step with the total.
    completed = addSize(completed, entry.Size);
    // For 250 files this logs at 100 and 200; there is no line for the last 50.
    if ((i + 1) % kProgressLogEvery == 0) log.logf("runtime tree downloaded {}/{} files", i + 1, fileCount);
  }
  return root;
}

}  // namespace app
