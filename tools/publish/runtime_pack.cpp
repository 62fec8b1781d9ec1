/*
 * Packs a runtime's content into a tar.gz or zip archive built wholly in memory, and reads the
 * Java version from its release file. The libarchive writer is configured and opened first, then
 * each entry's header is written, followed at once by the file's data, and the writer is closed
 * before the bytes are handed back. Files are read from disk only while packing, so they must
 * still lie at their Source paths and have the sizes recorded in the content.
 */
#include "runtime_pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/strings.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "paths/unique_fd.h"

namespace publish {

namespace {

// Lets each early return release the writer. Freeing a writer that is still open also closes it,
// which can call the sink once more.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive takes the return value as the number of bytes consumed, so returning size reports the
// whole block as stored.
la_ssize_t appendToString(archive*, void* sink, const void* data, size_t size) {
  static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

base::Error archiveError(archive* a, std::string_view what) {
  const char* msg = archive_error_string(a);
  return base::Errorf("{}: {}", what, msg ? msg : "unknown archive error");
}

// size must be the value given in the entry's header. The count kept here is of bytes read, so
// growth shows as well as shrinking: a file listed with 100 bytes that now has 120 ends with
// written at 120 and fails.
base::Result<void> writeFileData(archive* a, const std::string& path, int64_t size) {
  paths::UniqueFd fd = TRY(paths::Open(path, O_RDONLY));
  char buf[1 << 16];
  int64_t written = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::FromErrno(errno, "read", path));
    if (n == 0) break;
    if (archive_write_data(a, buf, static_cast<size_t>(n)) < 0)
      return base::Fail(archiveError(a, "pack " + path));
    written += n;
  }
  fd.reset();
  // The header promised size bytes; a file that changed meanwhile would give a broken entry.
  if (written != size) {
    return base::Fail(
        base::Errorf("{} changed while it was packed ({} bytes, then {})", path, size, written));
  }
  return {};
}

// Filter, format and options have to be set before the writer is opened, and the gzip filter must
// be added before its option can be. Each chain stops at its first failure, so the error text
// belongs to that step. For tar.gz, a last block of 1 byte means the output gets no padding at its
// end.
base::Result<void> openWriter(archive* a, ArchiveForm form, std::string& data) {
  bool ok = true;
  if (form == ArchiveForm::TarGz) {
    // No time and no file name in the gzip header: the same entries give the same bytes.
    ok = archive_write_add_filter_gzip(a) == ARCHIVE_OK &&
         archive_write_set_options(a, "gzip:!timestamp") == ARCHIVE_OK &&
         archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
         archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK;
  } else {
    ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
         archive_write_set_options(a, "zip:compression=deflate") == ARCHIVE_OK;
  }
  if (!ok || archive_write_open(a, &data, nullptr, appendToString, nullptr) != ARCHIVE_OK)
    return base::Fail(archiveError(a, "pack runtime"));
  return {};
}

}  // namespace

base::Result<std::string> PackRuntime(const RuntimeContent& content, const std::string& prefix,
                                      ArchiveForm form, int64_t time) {
  // Declared before the writer so that it is destroyed after it: on an error return, freeing the
  // writer may still append here.
  std::string data;
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) return base::Fail(base::NewError("pack runtime: out of memory"));
  TRY(openWriter(a.get(), form, data));

  auto writeHeader = [&](const std::string& name, bool isDir, mode_t mode,
                         int64_t size) -> base::Result<void> {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), isDir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), mode);
    archive_entry_set_size(e.get(), isDir ? 0 : size);
    archive_entry_set_mtime(e.get(), static_cast<time_t>(time), 0);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    // Anything but ARCHIVE_OK fails, a mere warning from libarchive included.
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      return base::Fail(archiveError(a.get(), "pack " + name));
    }
    return {};
  };

  if (!prefix.empty()) {
    std::string parents;
    // Prefix "a/b" gives the entries "a/" and "a/b/", parents first.
    for (const std::string& part : base::Split(prefix, '/')) {
      parents += part + "/";
      TRY(writeHeader(parents, true, 0755, 0));
    }
  }
  for (const ContentEntry& entry : content.Entries) {
    std::string name = prefix.empty() ? entry.Path : prefix + "/" + entry.Path;
    if (entry.IsDir) name += "/";
    TRY(writeHeader(name, entry.IsDir, entry.Mode, entry.Size));
    if (!entry.IsDir) TRY(writeFileData(a.get(), entry.Source, entry.Size));
  }
  // Closing writes the archive's ending and flushes the compressor; until then data is incomplete.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return base::Fail(archiveError(a.get(), "pack runtime"));
  return data;
}

std::string ReadJavaVersion(const RuntimeContent& content) {
  const ContentEntry* release = FindFile(content, "release");
  if (!release) return "";
  auto text = paths::ReadFile(release->Source);
  if (!text) return "";
  for (const std::string& line : base::Split(*text, '\n')) {
    const std::string key = "JAVA_VERSION=";
    // rfind with position 0 matches only at the start of the line. As the key includes "=", a
    // longer key such as JAVA_VERSION_DATE does not match.
    if (line.rfind(key, 0) != 0) continue;
    std::string value(base::TrimSpace(std::string_view(line).substr(key.size())));
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

}  // namespace publish
