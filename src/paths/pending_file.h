// A file being written that takes its final name only once it is complete and verified.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "paths/unique_fd.h"

namespace paths {

// Whether giving a file its name may replace a file already under it.
enum class Replace { No, Yes };

// How a pending file is made: without a name where the file system has such files, so that a
// run that dies leaves nothing behind and the final name costs one directory change (a link)
// instead of two; or under a temporary name beside its target.
enum class Naming { PreferUnnamed, Temporary };

// One file on its way to a name: created in the target's directory (or taken over from an
// earlier run), written and checked by its owner, then committed under its final name. A
// pending file that is dropped before its commit is abandoned: closed, its temporary name
// removed. Nothing is flushed here; an owner that needs the data on stable storage before the
// name appears calls Sync first.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Abandon(); }
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // A new empty file in dir with mode (before the umask), open for reading and writing:
  // without a name when naming prefers that and the file system allows it (O_TMPFILE),
  // otherwise named prefix and six random characters. Error: CreateTemp's.
  static base::Result<PendingFile> Create(const std::string& dir, std::string_view prefix, mode_t mode,
                                          Naming naming);
  // Takes over the named file at path, open as fd (a file kept by an earlier run).
  static PendingFile Adopt(UniqueFd fd, std::string path);

  // The descriptor, borrowed (-1 once committed, abandoned or kept).
  int fd() const { return fd_.get(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }
  bool IsUnnamed() const { return unnamed_; }
  // Its name, or "<dir> (unnamed file)" for a file without one: what errors name.
  const std::string& Path() const { return path_; }

  // Errors: "write <path>: ...", "truncate <path>: ...", "chmod <path>: ...", "sync <path>: ...".
  base::Result<void> Write(std::string_view data);
  base::Result<void> Truncate();
  // Gives the file exactly mode (the umask does not apply).
  base::Result<void> SetMode(mode_t mode);
  base::Result<void> Sync();

  // Gives the verified file its final name target. A file without a name is linked there
  // (target must be free: "link <target>: File exists"; Replace::Yes is refused with EINVAL)
  // and closed, a failing close removing target again ("close <target>: ..."). A named file is
  // closed ("close <path>: ...") and renamed, refusing an existing target (Replace::No) or
  // replacing it in one step (Replace::Yes): "rename <path> <target>: ...". Once committed the
  // pending file holds nothing; after a failure a named file keeps its temporary name until
  // it is abandoned or kept.
  base::Result<void> Commit(const std::string& target, Replace replace);

  // Closes the file and removes its temporary name, if it has one.
  void Abandon();
  // Closes the file and leaves its name as it is (bytes kept for a later run).
  void Keep();

 private:
  PendingFile(UniqueFd fd, std::string path, bool unnamed)
      : fd_(std::move(fd)), path_(std::move(path)), unnamed_(unnamed) {}

  UniqueFd fd_;
  std::string path_;
  bool unnamed_ = false;
  bool named_ = false;  // path_ names a file that abandoning removes
};

}  // namespace paths
