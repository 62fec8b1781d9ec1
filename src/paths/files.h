// The program's file operations, each written once: reading a whole file, replacing a file
// so readers see the old or the new content, creating a file exclusively from a stream of
// bytes and flushing it, directories with their parents, temporary files, scratch
// directories, a lexical walk of a directory tree, and the swap of a staged directory into
// place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "paths/unique_fd.h"

namespace paths {

// The whole content of the file at path. Errors: "open <path>: <reason>" or
// "read <path>: <reason>" (a directory fails at the read).
base::Result<std::string> ReadFile(const std::string& path);

// A stream of bytes read in pieces: Read fills some of buffer and returns how much, 0 at the
// end, or an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
};

// Creates path exclusively with mode (the umask applies), copies the whole source into it and
// flushes it to stable storage. If anything exists at path, the creation error comes back and
// that thing is left alone. If reading, writing, flushing or closing fails, the new file is
// deleted and that failure comes back.
base::Result<void> WriteNewFile(const std::string& path, ByteSource& source, mode_t mode);

// WriteNewFile with data, written from where it lies (no copy is made of it).
base::Result<void> WriteNewFile(const std::string& path, std::string_view data, mode_t mode);

// WriteNewFile with the content of the file at source ("open <source>: ...",
// "read <source>: ..." when it cannot be read).
base::Result<void> CopyToNewFile(const std::string& source, const std::string& dest, mode_t mode);

// Copies the whole content of the open file `from` (from its start) to the open file `to`
// (at its current offset), in the kernel where it can (copy_file_range: file systems that
// share blocks between files do so), through a buffer where it cannot. Errors name
// fromPath or toPath: "read <from>: ...", "write <to>: ...".
base::Result<void> CopyFileData(int from, int to, const std::string& fromPath, const std::string& toPath);

// A new file with mode (before the umask; by default owner-only), open for reading and
// writing, named prefix and six random characters in dir. The caller owns the file (see
// PendingFile for one that is removed unless it is given its name).
// Error: "createtemp <dir>/<prefix>*: <reason>".
struct TempFile {
  UniqueFd fd;
  std::string path;
};
base::Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode = 0600);

// A new file without a name in dir (O_TMPFILE), with mode (before the umask), open for
// reading and writing: it goes with its descriptor unless LinkOpenFile names it, so a run
// that dies leaves nothing behind. File systems and kernels without such files fail
// (EOPNOTSUPP, EISDIR, ...): "open <dir>: <reason>".
base::Result<UniqueFd> CreateUnnamed(const std::string& dir, mode_t mode = 0600);

// Gives the open file fd the name target as well, which must be free ("link <target>: File
// exists"): the very file that is open, whatever names it had or lost.
base::Result<void> LinkOpenFile(int fd, const std::string& target);

// The file or directory took its new name, but flushing its directory failed, so the new
// name may not survive a crash. Attached to such errors; the content is in place.
struct ReplacedNotDurable : base::Detail {};

// Replaces path with data through a ".tmp-" file in the same directory: written, given
// exactly mode, flushed, renamed, and the directory flushed. On failure before the rename
// path is untouched and no temporary file remains; when only the directory flush after the
// rename fails, path holds data and the error ("<path> was replaced, but sync <dir>: ...")
// carries ReplacedNotDurable.
base::Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates path and its missing parents with mode (before the umask). An existing directory
// is no error; an existing file of another kind is ("mkdir <path>: Not a directory").
base::Result<void> MkdirAll(const std::string& path, mode_t mode = 0755);

// Flushes the directory's entries to stable storage; file systems that cannot flush a
// directory are no error. Error: "open <dir>: ..." or "sync <dir>: ...".
base::Result<void> SyncDir(const std::string& dir);

// One barrier for many files written below a directory: Wait() puts every file's data and
// every name of the directory's file system on stable storage (syncfs) and fails when
// write-back failed anywhere on it since Open(), as it does for files written, closed and
// forgotten in between. Cheaper than a flush per file, as the disk is told to flush its
// cache once.
class FileSystemBarrier {
 public:
  FileSystemBarrier() = default;
  ~FileSystemBarrier();
  FileSystemBarrier(const FileSystemBarrier&) = delete;
  FileSystemBarrier& operator=(const FileSystemBarrier&) = delete;

  // Error: "open <dir>: ...".
  base::Result<void> Open(const std::string& dir);
  // Error: "sync <dir>: ...".
  base::Result<void> Wait() const;

 private:
  UniqueFd fd_;
  std::string dir_;
};

// For tests: hook is called with every directory that SyncDir, or a barrier's Wait, is about
// to flush; a non-zero errno it returns fails that flush as the file system would. An empty
// hook removes it.
void SetSyncDirHook(std::function<int(const std::string&)> hook);

// Removes path with everything below it; best effort, for scratch space that the next run
// empties anyway.
void RemoveAll(const std::string& path);

// A scratch directory: whatever is at its path is removed on construction, and it is
// removed with everything in it when the scope ends, however it ends. Create makes it
// (with missing parents).
class ScratchDir {
 public:
  explicit ScratchDir(std::string path);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  base::Result<void> Create() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One entry met by WalkTree.
struct WalkEntry {
  std::string Path;  // the directory's path joined with Name
  std::string Name;
  bool IsDir = false;  // a directory itself; symbolic links are never followed
};

enum class WalkStep { Continue, Stop };
enum class WalkErrors {
  Report,  // an unreadable directory or entry ends the walk with its error
  Skip,    // unreadable directories are passed over, unreadable entries count as files
};

// Visits the entries below dir depth first, each directory's entries in byte order of their
// names, a directory before its contents. visit returning Stop ends the walk with success.
// Errors (Report only): "open <dir>: ...", "readdir <dir>: ...", "lstat <path>: ...".
base::Result<void> WalkTree(const std::string& dir, WalkErrors errors,
                            const std::function<WalkStep(const WalkEntry&)>& visit);

// Moves the directory staged into place as target, creating target's parents, so that a
// crash at any moment leaves target either as it was or complete with the new content.
// Every directory of the staged tree is flushed first (its files must already be on stable
// storage; with stagedDurable the caller has flushed the whole tree, directories included,
// and the walk is skipped), and target's parent after. Where the file system can exchange two names in one
// step, an existing target is exchanged with staged; elsewhere it is held as backup during
// the two renames (a stale backup is removed first) and put back when the second rename
// fails (whose error comes back: "rename <staged> <target>: <reason>"). The old content is
// removed once the new directory is in place. A failing flush of the parent after the swap
// carries ReplacedNotDurable.
base::Result<void> SwapDirectory(const std::string& staged, const std::string& target,
                                 const std::string& backup, bool stagedDurable = false);

}  // namespace paths
