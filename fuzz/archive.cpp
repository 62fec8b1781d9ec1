// Extraction of downloaded archives. Each input is extracted three times, each into a fresh
// directory: as a zip, as a gzip-compressed tar, and gzip-compressed here first and then as a
// gzip-compressed tar (so that the tar headers themselves are mutated). Whether or not an
// extraction succeeds, the properties hold afterwards: nothing was created beside or above
// the destination; below it there are only directories and regular files (no symbolic link,
// hard link, fifo, device or socket, no set-id bits); the entries are within the entry limit
// and the regular files' sizes within the size limit.
#include "archive/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "property.h"

// libarchive's handle is "struct archive", which clashes with the extractor's namespace; it is
// seen here under the tag la_archive (the functions keep their names).
#define archive la_archive
#include <archive.h>
#include <archive_entry.h>
#undef archive

namespace {

constexpr int kMaxFiles = 200;
constexpr int64_t kMaxTotalBytes = int64_t{4} << 20;

// Scratch space: a file system in memory when there is one, since every extracted file is
// flushed to stable storage.
std::string scratchParent() {
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') return dir;
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, decltype(&closedir)> d(opendir(dir.c_str()), &closedir);
  FUZZ_CHECK(d != nullptr, "cannot open {}", dir);
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  return out;
}

// Everything below path, removed without following symbolic links.
void removeTree(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& name : names(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

struct Tally {
  int entries = 0;
  int64_t bytes = 0;
};

// Walks dir, checking every entry's kind; what went wrong, or "" when nothing did.
std::string walk(const std::string& dir, Tally& tally) {
  for (const std::string& name : names(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "cannot stat " + fuzz::Show(path);
    ++tally.entries;
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) return fuzz::Show(path) + " has a set-id bit";
    if (S_ISDIR(st.st_mode)) {
      if (std::string failure = walk(path, tally); !failure.empty()) return failure;
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_nlink != 1) return fuzz::Show(path) + " is a hard link";
      tally.bytes += st.st_size;
    } else {
      return fuzz::Show(path) +
             fmt::format(" is neither a directory nor a regular file (mode {:o})", st.st_mode);
    }
  }
  return "";
}

// Extracts the archive into a fresh destination in scratch and checks what is left; what went
// wrong, or "" when nothing did. The destination is removed afterwards.
std::string extractAndCheck(const std::string& scratch, const std::string& archivePath, std::string_view type,
                            std::string_view how) {
  // The destination lies three levels below the scratch directory, which holds nothing else
  // but the archive, so that entries climbing out are seen on every level.
  const std::string top = scratch + "/area";
  const std::string dest = top + "/above/dest";
  FUZZ_CHECK(mkdir(top.c_str(), 0700) == 0 && mkdir((top + "/above").c_str(), 0700) == 0 &&
                 mkdir(dest.c_str(), 0700) == 0,
             "cannot create the destination in {}", scratch);
  auto result =
      archive::Extract(archivePath, type, dest, {.MaxFiles = kMaxFiles, .MaxTotalBytes = kMaxTotalBytes});

  std::string failure;
  auto onlyName = [](const std::vector<std::string>& found, std::string_view wanted) {
    return found.size() == 1 && found[0] == wanted;
  };
  if (!onlyName(names(top), "above") || !onlyName(names(top + "/above"), "dest") ||
      names(scratch).size() != 2) {
    failure = "something was created outside the destination";
  }
  Tally tally;
  if (failure.empty()) failure = walk(dest, tally);
  if (failure.empty() && tally.entries > kMaxFiles) {
    failure = fmt::format("{} entries exceed the limit of {}", tally.entries, kMaxFiles);
  }
  if (failure.empty() && tally.bytes > kMaxTotalBytes) {
    failure = fmt::format("{} bytes exceed the limit of {}", tally.bytes, kMaxTotalBytes);
  }
  removeTree(top);
  if (failure.empty()) return "";
  return fmt::format("extracting {} as {}: {} (extraction {})", how, type, failure,
                     result ? "succeeded" : "failed: " + result.error().Message());
}

// bytes compressed with gzip, through libarchive's writer.
std::string gzip(std::string_view bytes) {
  std::string out(bytes.size() + bytes.size() / 100 + 1024, '\0');
  size_t used = 0;
  std::unique_ptr<la_archive, decltype(&archive_write_free)> w(archive_write_new(), &archive_write_free);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      &archive_entry_free);
  archive_entry_set_pathname(entry.get(), "input");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  bool ok = archive_write_add_filter_gzip(w.get()) == ARCHIVE_OK &&
            archive_write_set_format_raw(w.get()) == ARCHIVE_OK &&
            archive_write_set_bytes_in_last_block(w.get(), 1) == ARCHIVE_OK &&
            archive_write_open_memory(w.get(), out.data(), out.size(), &used) == ARCHIVE_OK &&
            archive_write_header(w.get(), entry.get()) == ARCHIVE_OK &&
            (bytes.empty() || archive_write_data(w.get(), bytes.data(), bytes.size()) ==
                                  static_cast<la_ssize_t>(bytes.size())) &&
            archive_write_close(w.get()) == ARCHIVE_OK;
  FUZZ_CHECK(ok, "gzip of {} bytes failed: {}", bytes.size(), archive_error_string(w.get()));
  out.resize(used);
  return out;
}

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, "cannot create {}", path);
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  FUZZ_CHECK(written, "cannot write {}", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string pattern = scratchParent() + "/qm-fuzz-archive-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot create a scratch directory like {}", pattern);
  const std::string scratch = pattern;
  const std::string archivePath = scratch + "/input";

  writeFile(archivePath, input);
  std::string failure = extractAndCheck(scratch, archivePath, "zip", "the input");
  if (failure.empty()) failure = extractAndCheck(scratch, archivePath, "tar.gz", "the input");
  if (failure.empty()) {
    writeFile(archivePath, gzip(input));
    failure = extractAndCheck(scratch, archivePath, "tar.gz", "the input compressed with gzip");
  }
  removeTree(scratch);
  FUZZ_CHECK(failure.empty(), "{}", failure);
  return 0;
}
