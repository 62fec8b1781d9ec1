/*
 * Holds a download's body on disk until it gets its final name, and decides which earlier bytes
 * may be continued. The constructor adopts a locked part file if one can be used, resuming it when
 * its record matches; otherwise fd() makes a temporary file beside the destination. restart()
 * empties the file and notes the new validator, keep() notes how far an attempt got, and
 * hashKept() reads those bytes back into a digest. install() commits the file; without it the
 * destructor keeps or removes the body by its record and kept count. The pruning functions at the
 * end apply similar record checks to a whole directory.
 */
#include "downloader/partial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/decimal.h"
#include "base/strings.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "paths/pending_file.h"
#include "paths/unique_fd.h"

namespace models::json {
// These keys are the on-disk format shared by writeRecord() and the two readers, openAcrossRuns()
// and usableRecord(); records left by earlier runs depend on them.
template <>
struct Record<downloader::PartialRecord> {
  static const Schema<downloader::PartialRecord>& schema() {
    using downloader::PartialRecord;
    static const Schema<PartialRecord> s = Schema<PartialRecord>("PartialRecord", "downloader.PartialRecord")
                                               .Add("url", &PartialRecord::URL)
                                               .Add("validator", &PartialRecord::Validator)
                                               .Add("size", &PartialRecord::Size)
                                               .Add("sha256", &PartialRecord::SHA256);
    return s;
  }
};
}  // namespace models::json

namespace downloader {

namespace {

// Records are a few hundred bytes; anything much larger is not one of ours.
constexpr int64_t kMaxRecordBytes = 16 * 1024;
// A longer ETag is passed over for the Last-Modified date, and a record holding a longer validator
// is not resumed.
constexpr size_t kMaxValidatorBytes = 256;

// The digest becomes part of file names, so this check also keeps slashes and dots out of them.
bool isLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A validator goes back to the server as a header value: printable ASCII only.
bool sendableValidator(std::string_view v) {
  if (v.empty() || v.size() > kMaxValidatorBytes) return false;
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
  // above 0x7e. CR and LF fall below 0x20, so a value cannot break out of its header line.
  for (char c : v)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string lowerDigest(std::string_view sha) {
  std::string out(base::TrimSpace(sha));
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<int64_t> digits(std::string_view s) {
  // Eighteen digits always fit an int64_t, whose largest value has nineteen.
  if (s.size() > 18) return std::nullopt;
  return base::ParseDecimal<int64_t>(s);
}

// The process's file-creation mask, read without changing it (other threads create files).
mode_t currentUmask() {
  auto status = paths::ReadFile("/proc/self/status");
  if (status) {
    for (const std::string& line : base::Split(*status, '\n')) {
      if (!line.starts_with("Umask:")) continue;
      unsigned value = 0;
      std::string_view v = base::TrimSpace(std::string_view(line).substr(6));
      // The field is octal text: "0022" gives 022, which is 18 in decimal.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 8);
      if (ec == std::errc()) return static_cast<mode_t>(value & 0777);
    }
  }
  // Used when the mask cannot be read; install() then turns a mode of 0666 into 0644.
  return 022;
}

}  // namespace

std::string rangeValidator(const Response& response) {
  std::string etag(base::TrimSpace(response.header("ETag")));
  // A weak tag such as W/"abc" fails the test of the first character. The length test keeps a
  // single quote character from counting as both the opening and the closing one.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && sendableValidator(etag)) return etag;
  std::string modified(base::TrimSpace(response.header("Last-Modified")));
  if (sendableValidator(modified)) return modified;
  return {};
}

base::Result<void> checkContentRange(const Response& response, int64_t from, int64_t total) {
  const std::string value = response.header("Content-Range");
  auto refuse = [&] {
    return base::Fail(
        base::Errorf("Content-Range {} does not continue at byte {} of {}", base::Quote(value), from, total));
  };
  std::string_view v = base::TrimSpace(value);
  if (!v.starts_with("bytes ")) return refuse();
  v.remove_prefix(6);
  auto dash = v.find('-');
  auto slash = v.find('/');
  // Refusing a slash before the dash also keeps the length slash - dash - 1 below from wrapping.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return refuse();
  auto first = digits(v.substr(0, dash));
  auto last = digits(v.substr(dash + 1, slash - dash - 1));
  auto whole = digits(v.substr(slash + 1));
  // For from = 100 and total = 500 only "bytes 100-499/500" passes, and a declared length must
  // then be 400.
  if (!first || !last || !whole || *first != from || *whole != total || *last != total - 1) return refuse();
  if (response.contentLength >= 0 && response.contentLength != total - from) return refuse();
  return {};
}

PartialBody::PartialBody(std::string partialDir, std::string destDir, const models::FileSpec& file,
                         const Placement& placement)
    : destDir_(std::move(destDir)),
      mode_(placement.mode),
      declaredSize_(file.Size),
      sha256_(lowerDigest(file.SHA256)),
      replace_(placement.replace) {
  // Only a large file with a well-formed digest is opened here; for the others fd() makes a
  // temporary file on first use.
  if (!partialDir.empty() && file.Size >= kPartialMinBytes && isLowerHex64(sha256_))
    openAcrossRuns(partialDir, file);
}

void PartialBody::openAcrossRuns(const std::string& partialDir, const models::FileSpec& file) {
  if (!paths::MkdirAll(partialDir, 0755)) return;
  // The body is renamed into place at the end: it must sit on the destination's file system.
  struct stat partialStat{}, destStat{};
  if (::stat(partialDir.c_str(), &partialStat) != 0 || ::stat(destDir_.c_str(), &destStat) != 0 ||
      partialStat.st_dev != destStat.st_dev)
    return;
  path_ = paths::Join(partialDir, sha256_ + ".part");
  if (!openPartFile()) {
    path_.clear();
    return;
  }
  struct stat st{};
  // An unknown size counts as zero, which leads to starting over below instead of resuming.
  if (::fstat(file_.fd(), &st) != 0) st.st_size = 0;
  acrossRuns_ = true;
  recordPath_ = paths::Join(partialDir, sha256_ + ".json");

  std::optional<PartialRecord> record;
  struct stat recordStat{};
  // lstat does not follow a symbolic link, so a link in the record's place is refused, and the
  // size is checked before anything is read.
  if (::lstat(recordPath_.c_str(), &recordStat) == 0 && S_ISREG(recordStat.st_mode) &&
      recordStat.st_size <= kMaxRecordBytes) {
    if (auto text = paths::ReadFile(recordPath_))
      if (auto decoded = models::Decode<PartialRecord>(*text)) record = std::move(*decoded);
  }
  // A part file longer than the declared size is started over; one of exactly that size is
  // accepted and makes complete() true. The record's URL is not compared.
  if (record && lowerDigest(record->SHA256) == sha256_ && record->Size == file.Size &&
      sendableValidator(record->Validator) && st.st_size > 0 && st.st_size <= file.Size) {
    // The count comes from the file itself, because the record is written when the bytes begin and
    // is not updated as they grow.
    kept_ = st.st_size;
    validator_ = record->Validator;
    total_ = file.Size;
    recorded_ = true;
    return;
  }
  // Emptied before the record goes: a run that dies in between leaves an empty file, which the
  // size test above does not resume.
  truncate();
  removeRecord();
}

bool PartialBody::openPartFile() {
  // Opened without O_TRUNC because the lock is not held yet and the bytes may belong to a download
  // in progress. The mode stays 0600 until install() sets the final one.
  auto fd = paths::Open(path_, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return false;
  struct stat st{};
  // Another download of the same file in this run holds it: that one keeps it.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // The lock belongs to the open file, so it lasts as long as file_ keeps the descriptor.
  file_ = paths::PendingFile::Adopt(std::move(*fd), path_);
  empty_ = false;  // it may hold an earlier run's bytes
  return true;
}

PartialBody::~PartialBody() {
  if (installed_) return;
  // Bytes without a record are removed, since a later run would truncate them anyway. restart()
  // sets kept_ to 0, so a body given up after it without a call to keep() is removed as well.
  if (acrossRuns_ && recorded_ && (resumable() || complete())) {
    file_.Keep();  // the record was written when these bytes began
    return;
  }
  removeFile();
}

void PartialBody::removeFile() {
  file_.Abandon();
  if (acrossRuns_) removeRecord();
  // The part file's path is kept so that fd() can open it again after discard(); a new temporary
  // file brings its own.
  if (!acrossRuns_) path_.clear();
}

base::Result<int> PartialBody::fd() {
  if (file_.IsOpen()) return file_.fd();
  // Reached with the file closed, as after discard(). If the part file cannot be opened and locked
  // again, the body falls back to a temporary file and is no longer kept between runs.
  if (acrossRuns_ && openPartFile()) return file_.fd();
  // The partial directory is not usable after all: this run's own file.
  acrossRuns_ = false;
  empty_ = true;
  // A file for a free name needs none of its own: linked there when verified, it costs one
  // directory change instead of two (a name made, then renamed).
  file_ = TRY(paths::PendingFile::Create(
      destDir_, ".download-", mode_,
      replace_ == paths::Replace::Yes ? paths::Naming::Temporary : paths::Naming::PreferUnnamed));
  path_ = file_.Path();
  return file_.fd();
}

void PartialBody::truncate() {
  // A failure may be ignored here: openPartFile() left empty_ false, so restart() truncates again
  // and reports the error.
  if (file_.IsOpen()) (void)file_.Truncate();
  kept_ = 0;
}

base::Result<void> PartialBody::restart(const Response& response, const std::string& url, int64_t total) {
  TRY(fd());
  // Emptied before the record changes: a run that dies in between leaves an empty file,
  // never old bytes under a new validator. A file just made is empty already.
  if (!empty_) TRY(file_.Truncate());
  empty_ = false;  // the answer's bytes go in now
  kept_ = 0;
  validator_ = rangeValidator(response);
  // The declared size wins over the answer's. If neither is positive, total_ does not allow
  // resuming, and keep() discards the bytes.
  total_ = declaredSize_ > 0 ? declaredSize_ : total;
  if (!acrossRuns_) return {};
  recorded_ = false;
  removeRecord();
  // Without a record the bytes are only this run's.
  if (!validator_.empty()) recorded_ = static_cast<bool>(writeRecord(url));
  return {};
}

base::Result<void> PartialBody::writeRecord(const std::string& url) {
  PartialRecord record{url, validator_, declaredSize_, sha256_};
  return paths::WriteFileAtomic(recordPath_, models::Encode(record) + "\n", 0644);
}

void PartialBody::removeRecord() {
  if (!recordPath_.empty()) ::unlink(recordPath_.c_str());
}

void PartialBody::keep(int64_t bytes) {
  // The count runs from the start of the file, not of the attempt: 300 bytes kept and 200 more
  // received make 500. More bytes than the total cannot belong to this file, so everything is
  // discarded.
  if (validator_.empty() || bytes <= 0 || total_ <= 0 || bytes > total_) return discard();
  kept_ = bytes;
}

void PartialBody::discard() {
  removeFile();
  kept_ = 0;
  validator_.clear();
  recorded_ = false;
}

base::Result<void> PartialBody::hashKept(security::SHA256& hash) {
  constexpr size_t kChunk = size_t{1} << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (int64_t offset = 0; offset < kept_;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, kept_ - offset));
    // pread takes its own offset and leaves the descriptor's position alone.
    ssize_t n = ::pread(file_.fd(), buffer.get(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::FromErrno(errno, "read", path_));
    // The file ends before kept_ bytes; without this error the loop would never advance.
    if (n == 0) return base::Fail(base::FromErrno(EIO, "read", path_));
    hash.Update(buffer.get(), static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

base::Result<void> PartialBody::install(const std::string& target) {
  // A temporary file was made with its mode; one kept across runs gets it now.
  if (acrossRuns_) TRY(file_.SetMode(mode_ & ~currentUmask()));
  // Asked before Commit(), after which the file has a name.
  const bool unnamed = file_.IsUnnamed();
  // Whatever stands under a name to replace goes first, so that an empty directory there
  // does not stop the rename.
  if (replace_ == paths::Replace::Yes) std::remove(target.c_str());
  // If this fails, installed_ stays false and the destructor still decides whether the body is
  // kept.
  TRY(file_.Commit(target, replace_));
  installed_ = true;
  // An unnamed file is never one kept across runs, so it has no record. A run that dies before
  // this line leaves a record without its part file, which PrunePartials() removes.
  if (!unnamed) removeRecord();
  return {};
}

namespace {

namespace fs = std::filesystem;

enum class PartialKind { part, record, other };

// Splits at the first dot, so "<digest>.part.old" has the extension ".part.old" and counts as
// other. The digest may be used only when the result is part or record.
PartialKind kindOf(const std::string& name, std::string& digest) {
  auto dot = name.find('.');
  if (dot == std::string::npos) return PartialKind::other;
  digest = name.substr(0, dot);
  if (!isLowerHex64(digest)) return PartialKind::other;
  std::string_view ext = std::string_view(name).substr(dot);
  if (ext == ".part") return PartialKind::part;
  if (ext == ".json") return PartialKind::record;
  return PartialKind::other;
}

bool usableRecord(const std::string& path, const std::string& digest) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) return false;
  auto text = paths::ReadFile(path);
  if (!text) return false;
  auto record = models::Decode<PartialRecord>(*text);
  // No particular file is wanted here, so the size only has to reach the minimum for keeping,
  // where openAcrossRuns() asks for an exact match.
  return record && lowerDigest(record->SHA256) == digest && record->Size >= kPartialMinBytes &&
         sendableValidator(record->Validator);
}

std::vector<std::string> removeWhere(const std::string& dir,
                                     const std::function<bool(const fs::directory_entry&)>& remove) {
  std::vector<std::string> removed;
  std::error_code ec;
  // The entries are collected first, so that removing them does not disturb the iteration. A
  // directory that cannot be read gives an empty list.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(*it);
  for (const auto& entry : entries) {
    if (!remove(entry)) continue;
    std::error_code removeError;
    fs::remove_all(entry.path(), removeError);
    // remove_all reports no error for a path that is already gone, so such an entry is still
    // listed as removed.
    if (!removeError) removed.push_back(entry.path().filename().string());
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace

std::vector<std::string> PrunePartials(const std::string& partialDir,
                                       std::chrono::system_clock::time_point now,
                                       std::chrono::system_clock::duration maxAge) {
  return removeWhere(partialDir, [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::string digest;
    PartialKind kind = kindOf(name, digest);
    struct stat st{};
    if (kind == PartialKind::other || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return true;
    const std::string part = paths::Join(partialDir, digest + ".part");
    const std::string record = paths::Join(partialDir, digest + ".json");
    if (kind == PartialKind::record) {
      struct stat partStat{};
      // A record goes when its part file is missing or when it could not be used for resuming.
      return ::lstat(part.c_str(), &partStat) != 0 || !usableRecord(record, digest);
    }
    auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    // With the default of 168 hours, a part file last changed 169 hours ago goes and one changed
    // 167 hours ago stays. Its record is unlinked here as well, because the record's own entry may
    // already have been passed over as usable.
    if (now - changed > maxAge) {
      ::unlink(record.c_str());
      return true;
    }
    return !usableRecord(record, digest);
  });
}

std::vector<std::string> RemovePartials(const std::string& partialDir) {
  // Accepts every entry, whatever its name or age, subdirectories included.
  return removeWhere(partialDir, [](const fs::directory_entry&) { return true; });
}

}  // namespace downloader
