/*
 * Lists a runtime directory and packs such a listing into a tar.gz held in memory. The two steps
 * are separate: the listing records each entry's path, mode, size and time, and packing later
 * opens the files again below the same directory, failing if a length no longer agrees. Parents
 * come before their contents in the listing, and packing keeps that order. The Java version is
 * read from the directory on its own, without a listing.
 */
#include "runtime_payload.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/strings.h"
#include "config/config.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace publish {

namespace {

// Sorting makes the listing independent of the order in which the file system returns names.
base::Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::Fail(base::FromErrno(errno, "open", dir));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because the work in the loop body may change it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  // Saved before closedir, which may set errno itself.
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::FromErrno(err, "read", dir));
  std::sort(names.begin(), names.end());
  return names;
}

// Walks depth first; rel is empty for the top directory, which gets no entry. Names are sorted
// within each directory, not over whole paths: "a", "a/x", "a.txt" is the order here, though
// "a.txt" would come before "a/x" if the full paths were compared.
base::Result<void> listInto(const std::string& root, const std::string& rel, std::vector<RuntimeEntry>& out) {
  const std::string dir = rel.empty() ? root : paths::Join(root, rel);
  for (const std::string& name : TRY(sortedNames(dir))) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string full = paths::Join(root, childRel);
    struct stat st{};
    // lstat, unlike stat, describes a link itself; with stat the symbolic link test below could
    // never match.
    if (::lstat(full.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "lstat", full));
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits along
    // with the ordinary permissions.
    RuntimeEntry entry{childRel, false, static_cast<mode_t>(st.st_mode & 07777), 0,
                       static_cast<int64_t>(st.st_mtime)};
    if (S_ISLNK(st.st_mode)) {
      return base::Fail(
          base::Errorf("runtime directory holds a symbolic link at {}; publish a copy without links (such as "
                       "jlink output)",
                       childRel));
    }
    if (S_ISDIR(st.st_mode)) {
      entry.IsDir = true;
      // Added before descending, which is what puts parents ahead of their contents. Its Size
      // stays 0.
      out.push_back(entry);
      TRY(listInto(root, childRel, out));
    } else if (S_ISREG(st.st_mode)) {
      entry.Size = static_cast<int64_t>(st.st_size);
      out.push_back(entry);
    } else {
      return base::Fail(base::Errorf("runtime directory holds a special file at {}", childRel));
    }
  }
  return {};
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// sink is the string whose address is given to archive_write_open, so that string must live as
// long as the writer can still write.
la_ssize_t appendToString(archive*, void* sink, const void* data, size_t size) {
  static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

base::Error archiveError(archive* a, std::string_view what) {
  const char* msg = archive_error_string(a);
  return base::Errorf("{}: {}", what, msg ? msg : "unknown archive error");
}

// Sends the file in pieces of up to 64 KiB. The descriptor is a plain int, so each way out after
// the open has to close it.
base::Result<void> writeFileData(archive* a, const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open", path));
  char buf[1 << 16];
  int64_t written = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is kept first.
      int err = errno;
      ::close(fd);
      return base::Fail(base::FromErrno(err, "read", path));
    }
    if (n == 0) break;
    if (archive_write_data(a, buf, static_cast<size_t>(n)) < 0) {
      ::close(fd);
      return base::Fail(archiveError(a, "pack " + path));
    }
    written += n;
  }
  ::close(fd);
  // The header promised size bytes; a file that changed meanwhile would give a broken entry.
  if (written != size) {
    return base::Fail(
        base::Errorf("{} changed while it was packed ({} bytes, then {})", path, size, written));
  }
  return {};
}

}  // namespace

// An error anywhere below dir discards the whole listing; no partial result is returned.
base::Result<std::vector<RuntimeEntry>> ListRuntimeDir(const std::string& dir) {
  std::vector<RuntimeEntry> out;
  TRY(listInto(dir, "", out));
  return out;
}

// entries must come from a listing of this same dir, since the file paths are rebuilt from dir and
// entry.Path.
base::Result<std::string> PackTarGz(const std::string& dir, const std::vector<RuntimeEntry>& entries,
                                    const std::string& prefix) {
  // Must outlive the writer, which may still append while being freed on an error return; hence
  // the order of these two declarations.
  std::string data;
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) return base::Fail(base::NewError("pack runtime: out of memory"));
  // The filter and format have to be in place before the open. The chain stops at the first
  // failure, so the message reported is that step's. A last block of 1 byte keeps the end of the
  // output free of padding.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &data, nullptr, appendToString, nullptr) != ARCHIVE_OK) {
    return base::Fail(archiveError(a.get(), "pack runtime"));
  }

  auto writeHeader = [&](const std::string& name, bool isDir, mode_t mode, int64_t size,
                         int64_t mtime) -> base::Result<void> {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), isDir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), mode);
    archive_entry_set_size(e.get(), isDir ? 0 : size);
    archive_entry_set_mtime(e.get(), static_cast<time_t>(mtime), 0);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      return base::Fail(archiveError(a.get(), "pack " + name));
    }
    return {};
  };

  // The prefix becomes a single directory entry, even when it has several parts: "a/b" gives only
  // "a/b/". Its time is 0, as no listed directory stands behind it.
  if (!prefix.empty()) TRY(writeHeader(prefix + "/", true, 0755, 0, 0));
  for (const RuntimeEntry& entry : entries) {
    std::string name = prefix.empty() ? entry.Path : prefix + "/" + entry.Path;
    if (entry.IsDir) name += "/";
    TRY(writeHeader(name, entry.IsDir, entry.Mode, entry.Size, entry.MTime));
    // The data must follow its own header directly, before the next header is written.
    if (!entry.IsDir) TRY(writeFileData(a.get(), paths::Join(dir, entry.Path), entry.Size));
  }
  // The end of the archive and the compressor's remaining output reach data only here, so the
  // close must come before the return.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return base::Fail(archiveError(a.get(), "pack runtime"));
  return data;
}

std::string ReadJavaVersion(const std::string& dir) {
  auto text = paths::ReadFile(paths::Join(dir, "release"));
  // A release file that cannot be read is treated like a missing one, so callers get an empty
  // version and no error.
  if (!text) return "";
  for (const std::string& line : base::Split(*text, '\n')) {
    const std::string key = "JAVA_VERSION=";
    if (line.rfind(key, 0) != 0) continue;
    // Trimmed before the quotes are tested, so blanks after the closing quote do not hide it.
    std::string value(base::TrimSpace(std::string_view(line).substr(key.size())));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

}  // namespace publish
