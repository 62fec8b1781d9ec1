/*
 * Holds a file that is being written until it gets its final name or is given up. named_ says that
 * path_ exists on disk and is this object's to delete; unnamed_ says that the file has no name yet
 * and vanishes with its descriptor. Create or Adopt sets the state, the writing calls work on the
 * descriptor, and Commit, Abandon or Keep ends it. Commit does not flush, so Sync has to come
 * before it where the content must survive a crash.
 */
#include "paths/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/io.h"
#include "paths/files.h"

namespace paths {

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      unnamed_(std::exchange(other.unnamed_, false)),
      named_(std::exchange(other.named_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own file in Abandon.
  if (this != &other) {
    Abandon();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    unnamed_ = std::exchange(other.unnamed_, false);
    named_ = std::exchange(other.named_, false);
  }
  return *this;
}

base::Result<PendingFile> PendingFile::Create(const std::string& dir, std::string_view prefix, mode_t mode,
                                              Naming naming) {
  if (naming == Naming::PreferUnnamed) {
    // Any failure here falls through to a named file. The text given as path serves error
    // messages; named_ stays false, so it is not unlinked.
    if (auto unnamed = CreateUnnamed(dir, mode))
      return PendingFile(std::move(*unnamed), dir + " (unnamed file)", true);
  }
  TempFile temp = TRY(CreateTemp(dir, prefix, mode));
  PendingFile file(std::move(temp.fd), std::move(temp.path), false);
  file.named_ = true;
  return file;
}

PendingFile PendingFile::Adopt(UniqueFd fd, std::string path) {
  PendingFile file(std::move(fd), std::move(path), false);
  file.named_ = true;
  return file;
}

base::Result<void> PendingFile::Write(std::string_view data) {
  return base::WriteAll(fd_.get(), data, path_);
}

base::Result<void> PendingFile::Truncate() {
  if (::ftruncate(fd_.get(), 0) != 0) return base::Fail(base::FromErrno(errno, "truncate", path_));
  return {};
}

base::Result<void> PendingFile::SetMode(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) return base::Fail(base::FromErrno(errno, "chmod", path_));
  return {};
}

base::Result<void> PendingFile::Sync() {
  if (::fsync(fd_.get()) != 0) return base::Fail(base::FromErrno(errno, "sync", path_));
  return {};
}

base::Result<void> PendingFile::Commit(const std::string& target, Replace replace) {
  if (unnamed_) {
    if (replace == Replace::Yes) return base::Fail(base::FromErrno(EINVAL, "link", target));
    // Linked while still open, because closing a file without a name would discard it.
    TRY(LinkOpenFile(fd_.get(), target));
    unnamed_ = false;
    if (auto closed = fd_.Close(target); !closed) {
      ::unlink(target.c_str());
      return closed;
    }
    return {};
  }
  // Closed before the rename, so a late write error leaves target untouched. named_ is still true
  // then, and Abandon can delete the temporary file.
  TRY(fd_.Close(path_));
  const int renamed = replace == Replace::Yes
                          ? ::rename(path_.c_str(), target.c_str())
                          : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) return base::Fail(base::FromErrno(errno, "rename", path_ + " " + target));
  named_ = false;
  return {};
}

void PendingFile::Abandon() {
  // Must run before Keep, which clears named_ and leaves a named file on disk.
  if (named_) ::unlink(path_.c_str());
  Keep();
}

void PendingFile::Keep() {
  fd_.reset();
  unnamed_ = false;
  named_ = false;
}

}  // namespace paths
