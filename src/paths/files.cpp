/*
 * Creates, copies, replaces and walks files through direct Linux calls, returning failures as
 * base::Result except where removal is best effort. New files pass through createExclusive, which
 * closes the file and deletes it on failure, while a callback writes and flushes. Replacement
 * keeps a fixed order: flush what is new, rename it, then flush the parent directory, so that the
 * name does not become durable ahead of its content. WriteFileAtomic does this for one file and
 * SwapDirectory for a tree, and both report through syncAfterReplace. SyncDir and
 * FileSystemBarrier share the hook in syncDirHook.
 */
#include "paths/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/io.h"
#include "paths/paths.h"
#include "paths/pending_file.h"

namespace paths {

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;

// Reads an open file descriptor to its end.
class FdSource final : public ByteSource {
 public:
  // Borrows both arguments: the descriptor is not closed here, and path is held by reference, so
  // the caller's string must outlive the source.
  FdSource(int fd, const std::string& path) : fd_(fd), path_(path) {}

  base::Result<size_t> Read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(base::FromErrno(errno, "read", path_));
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

base::Result<void> copyAndSync(int fd, ByteSource& source, const std::string& path) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    size_t n = TRY(source.Read(buffer));
    if (n == 0) break;
    TRY(base::WriteAll(fd, std::string_view(buffer.data(), n), path));
  }
  if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync", path));
  return {};
}

base::Result<void> renamePath(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return base::Fail(base::FromErrno(errno, "rename", from + " " + to));
  return {};
}

// The entries of dir in byte order of their names.
base::Result<std::vector<WalkEntry>> sortedEntries(const std::string& dir, WalkErrors errors) {
  namespace fs = std::filesystem;
  std::vector<WalkEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (errors == WalkErrors::Skip) return entries;
    return base::Fail(base::FromErrorCode(ec, "open", dir));
  }
  // On failure increment turns the iterator into the end iterator, so the loop stops and ec is
  // examined afterwards; under Skip the names read so far are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A braced list is evaluated left to right, so Join reads name before it is moved from.
    entries.push_back({Join(dir, name), std::move(name), false});
  }
  if (ec && errors == WalkErrors::Report) return base::Fail(base::FromErrorCode(ec, "readdir", dir));
  std::sort(entries.begin(), entries.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.Name < b.Name; });

  // lstat does not follow links, so a link to a directory keeps IsDir false and cannot lead walk
  // into a cycle.
  for (WalkEntry& entry : entries) {
    struct stat st;
    if (::lstat(entry.Path.c_str(), &st) == 0) {
      entry.IsDir = S_ISDIR(st.st_mode);
    } else if (errors == WalkErrors::Report) {
      return base::Fail(base::FromErrno(errno, "lstat", entry.Path));
    }
  }
  return entries;
}

// WalkTree below dir; true once visit asked to stop.
base::Result<bool> walk(const std::string& dir, WalkErrors errors,
                        const std::function<WalkStep(const WalkEntry&)>& visit) {
  for (const WalkEntry& entry : TRY(sortedEntries(dir, errors))) {
    if (visit(entry) == WalkStep::Stop) return true;
    // A true from below is passed up through each level, so a Stop deep in the tree also ends the
    // loops above it.
    if (entry.IsDir && TRY(walk(entry.Path, errors, visit))) return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd = TRY(Open(path, O_RDONLY));
  FdSource source(fd.get(), path);
  std::string data;
  char buffer[kCopyBufferSize];
  // Reads to the end without asking for the size first. With full reads 150,000 bytes arrive as
  // 65,536, 65,536 and 18,928, and then a 0 ends the loop.
  for (;;) {
    size_t n = TRY(source.Read(buffer));
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

namespace {

// After path took its new name in dir: dir flushed, or an error that says the content is in
// place while its name may not survive a crash.
base::Result<void> syncAfterReplace(const std::string& path, const std::string& dir) {
  auto synced = SyncDir(dir);
  if (synced) return {};
  return base::Fail(base::WithDetail(fmt::format("{} was replaced, but {}", path, synced.error().Message()),
                                     ReplacedNotDurable{}, {synced.error()}));
}

// Flushes every directory of the tree at root, root included, so that the names of its
// entries are on stable storage.
base::Result<void> syncTreeDirectories(const std::string& root) {
  TRY(SyncDir(root));
  // The callback can return just a step, so a flush error is kept here and the walk stopped.
  // WalkTree then reports success, and this variable tells a failed flush from a full walk.
  std::optional<base::Error> failed;
  TRY(WalkTree(root, WalkErrors::Report, [&](const WalkEntry& entry) {
    if (!entry.IsDir) return WalkStep::Continue;
    if (auto synced = SyncDir(entry.Path); !synced) {
      failed = synced.error();
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  }));
  if (failed) return base::Fail(*failed);
  return {};
}

// Creates path exclusively and runs fill on it; fill writes and flushes. On any failure the
// new file is deleted.
base::Result<void> createExclusive(const std::string& path, mode_t mode,
                                   const std::function<base::Result<void>(int)>& fill) {
  // A failure here returns before the unlink below is reached, so a file that already exists at
  // path is not deleted.
  UniqueFd fd = TRY(Open(path, O_WRONLY | O_CREAT | O_EXCL, mode));
  auto copied = fill(fd.get());
  // Closing may report a late write error, so its result counts too, but an earlier failure of
  // fill takes precedence.
  auto closed = fd.Close(path);
  if (copied && !closed) copied = closed;
  if (!copied) ::unlink(path.c_str());
  return copied;
}

}  // namespace

base::Result<void> WriteNewFile(const std::string& path, ByteSource& source, mode_t mode) {
  return createExclusive(path, mode, [&](int fd) { return copyAndSync(fd, source, path); });
}

base::Result<void> WriteNewFile(const std::string& path, std::string_view data, mode_t mode) {
  return createExclusive(path, mode, [&](int fd) -> base::Result<void> {
    TRY(base::WriteAll(fd, data, path));
    if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync", path));
    return {};
  });
}

base::Result<void> CopyToNewFile(const std::string& source, const std::string& dest, mode_t mode) {
  UniqueFd in = TRY(Open(source, O_RDONLY));
  return createExclusive(dest, mode, [&](int fd) -> base::Result<void> {
    TRY(CopyFileData(in.get(), fd, source, dest));
    if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync", dest));
    return {};
  });
}

base::Result<void> CopyFileData(int from, int to, const std::string& fromPath, const std::string& toPath) {
  // The kernel advances this variable and leaves the position of from alone, while to moves its
  // own position. Both have counted the same bytes when the first loop gives up: after one full
  // call offset is 1,073,741,824, and pread goes on from there without repeating or skipping data.
  loff_t offset = 0;
  while (true) {
    ssize_t n = ::copy_file_range(from, &offset, to, nullptr, size_t{1} << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Not between these files (another file system, an old kernel), or failing: the rest goes
    // through memory, where a real fault shows as the read or the write it is.
    break;
  }
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::pread(from, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::FromErrno(errno, "read", fromPath));
    if (n == 0) return {};
    TRY(base::WriteAll(to, std::string_view(buf, static_cast<size_t>(n)), toPath));
    offset += n;
  }
}

base::Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string base = Join(dir, std::string(prefix));
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      err = errno != 0 ? errno : EIO;
      break;
    }
    std::string path = base;
    // kLetters has 62 characters, so byte 200 gives index 200 % 62 = 14, the letter o. That the
    // name is new is ensured by O_EXCL below, not by the random bytes.
    for (unsigned char r : random) path += kLetters[r % kLetters.size()];
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{UniqueFd(fd), std::move(path)};
    err = errno;
  }
  return base::Fail(base::FromErrno(err, "createtemp", base + "*"));
}

base::Result<UniqueFd> CreateUnnamed(const std::string& dir, mode_t mode) {
  // O_EXCL must stay out of these flags: together with O_TMPFILE it would forbid LinkOpenFile from
  // naming the file later.
  return Open(dir, O_TMPFILE | O_RDWR, mode);
}

base::Result<void> LinkOpenFile(int fd, const std::string& target) {
  // By the descriptor itself where the kernel lets this process; through /proc otherwise.
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return {};
  // Linking by an empty path may need a capability, and ENOENT is the kernel's answer without it.
  // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to reach the open file
  // itself.
  if (errno == ENOENT || errno == EPERM) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  }
  return base::Fail(base::FromErrno(errno, "link", target));
}

base::Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = Dir(path);
  TRY(MkdirAll(dir, 0755));
  // Made in the target's own directory because rename cannot cross file systems. It needs a name
  // from the start, as Commit refuses to replace a target with an unnamed file. Mode 0600 holds
  // until SetMode, which the umask does not affect.
  PendingFile tmp = TRY(PendingFile::Create(dir, ".tmp-", 0600, Naming::Temporary));
  TRY(tmp.Write(data));
  TRY(tmp.SetMode(mode));
  TRY(tmp.Sync());
  TRY(tmp.Commit(path, Replace::Yes));
  // The new name must survive a crash too.
  return syncAfterReplace(path, dir);
}

namespace {
// Read without a lock, so it has to be set while no other thread is flushing.
std::function<int(const std::string&)> syncDirHook;
}  // namespace

void SetSyncDirHook(std::function<int(const std::string&)> hook) { syncDirHook = std::move(hook); }

base::Result<void> SyncDir(const std::string& dir) {
  if (syncDirHook) {
    if (int injected = syncDirHook(dir); injected != 0)
      return base::Fail(base::FromErrno(injected, "sync", dir));
  }
  UniqueFd fd = TRY(Open(dir, O_RDONLY | O_DIRECTORY));
  int rc = ::fsync(fd.get());
  int err = errno;
  // Some file systems cannot flush directories; the entries are written all the same.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return base::Fail(base::FromErrno(err, "sync", dir));
  return {};
}

FileSystemBarrier::~FileSystemBarrier() = default;

base::Result<void> FileSystemBarrier::Open(const std::string& dir) {
  // Qualified because the member Open hides the free function. The kernel tracks write-back errors
  // per open file, so this descriptor must exist before the files it is to cover are written.
  fd_ = TRY(paths::Open(dir, O_RDONLY | O_DIRECTORY));
  dir_ = dir;
  return {};
}

base::Result<void> FileSystemBarrier::Wait() const {
  if (!fd_) return base::Fail(base::FromErrno(EBADF, "sync", dir_));
  if (syncDirHook) {
    if (int injected = syncDirHook(dir_); injected != 0)
      return base::Fail(base::FromErrno(injected, "sync", dir_));
  }
  if (::syncfs(fd_.get()) != 0) return base::Fail(base::FromErrno(errno, "sync", dir_));
  return {};
}

// Climbs until a directory exists, then creates on the way back: for /a/b/c with just /a present,
// it makes /a/b and then /a/b/c. stat follows links, so a link to a directory counts as existing.
// For a missing /a/b/ the parent is /a/b, which the inner call makes; the outer mkdir then fails
// with EEXIST and the lstat check accepts it.
base::Result<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::FromErrno(ENOTDIR, "mkdir", path));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") TRY(MkdirAll(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have created it meanwhile; only a directory counts.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::FromErrno(err, "mkdir", path));
  }
  return {};
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

ScratchDir::ScratchDir(std::string path) : path_(std::move(path)) { RemoveAll(path_); }

ScratchDir::~ScratchDir() { RemoveAll(path_); }

base::Result<void> ScratchDir::Create() const { return MkdirAll(path_, 0755); }

base::Result<void> WalkTree(const std::string& dir, WalkErrors errors,
                            const std::function<WalkStep(const WalkEntry&)>& visit) {
  TRY(walk(dir, errors, visit));
  return {};
}

// staged, target and backup must lie on one file system, since they change places by rename.
base::Result<void> SwapDirectory(const std::string& staged, const std::string& target,
                                 const std::string& backup, bool stagedDurable) {
  const std::string parent = Dir(target);
  TRY(MkdirAll(parent, 0755));
  RemoveAll(backup);
  // A staged directory that is not there fails at the rename, with the rename's error.
  struct stat st;
  if (!stagedDurable && ::lstat(staged.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    TRY(syncTreeDirectories(staged));

  if (::lstat(target.c_str(), &st) == 0) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // staged now holds the old content.
      TRY(syncAfterReplace(target, parent));
      // Reached after the parent was flushed; if that flush fails, the old content stays at
      // staged.
      RemoveAll(staged);
      return {};
    }
    // These three errors are taken as "exchange not supported" and lead to the two renames below.
    // Another error, such as ENOENT for a missing staged, returns with target untouched.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return base::Fail(base::FromErrno(errno, "rename", staged + " " + target));
    TRY(renamePath(target, backup));
    // Until this rename succeeds the old content is found at backup. The result of putting it back
    // is dropped, so the caller gets the error of the rename that failed first.
    if (auto renamed = renamePath(staged, target); !renamed) {
      (void)renamePath(backup, target);
      return renamed;
    }
    TRY(syncAfterReplace(target, parent));
    RemoveAll(backup);
    return {};
  }
  if (errno != ENOENT) return base::Fail(base::FromErrno(errno, "lstat", target));
  TRY(renamePath(staged, target));
  return syncAfterReplace(target, parent);
}

}  // namespace paths
