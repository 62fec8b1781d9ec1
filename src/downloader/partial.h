// What a download received before it broke, kept so that the next attempt asks only for the
// rest: between the attempts of one run in a temporary file beside the destination, and for
// large files also between runs, in the updater's partial directory as "<sha256>.part" with a
// small record "<sha256>.json" of where the bytes came from. Nothing here ever takes a final
// name unless the whole file was verified.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "downloader/downloader.h"
#include "downloader/http.h"
#include "models/records.h"
#include "paths/pending_file.h"
#include "security/security.h"

namespace downloader {

// Files declared at least this large survive the run that abandons them.
inline constexpr int64_t kPartialMinBytes = int64_t{4} << 20;
// Partial files left longer than this are removed.
inline constexpr std::chrono::hours kPartialMaxAge{24 * 7};

// The record kept beside a partial file. It is read back as untrusted input: any field that
// does not match the file being downloaded means starting over.
struct PartialRecord {
  std::string URL;        // where the bytes came from (informational only)
  std::string Validator;  // the strong ETag, or else the Last-Modified date, of that answer
  int64_t Size = 0;       // the file's declared size
  std::string SHA256;     // the file's digest, which also names the files
};

// What a 2xx answer offers as If-Range validator: its ETag when strong ("W/" ones are not
// usable), otherwise its Last-Modified date, otherwise "". Values that could not be sent
// back as a header are not usable either.
std::string rangeValidator(const Response& response);

// Checks an answer to "Range: bytes=<from>-": its Content-Range must be exactly
// "bytes <from>-<total-1>/<total>" and its declared length, when there is one, total - from.
// Error: "Content-Range <q> does not continue at byte <from> of <total>" (an absent one
// quoted as "").
base::Result<void> checkContentRange(const Response& response, int64_t from, int64_t total);

// The body of one download (all its endpoints and attempts). A body created for a file
// below kPartialMinBytes, or without a partial directory, lives in a temporary file in the
// destination directory that disappears with it unless installed: one without a name until
// then when it is to take a free name (where the file system has such files), so that
// installing it is a link, not a rename. A large file's body lives
// in the partial directory (locked while in use) and stays there, with its record, when it
// is abandoned with bytes worth resuming; a later run's body for the same SHA-256 and size
// picks it up.
class PartialBody {
 public:
  // partialDir "" keeps the body to this run. Failures to use the partial directory only
  // mean the body is not kept across runs.
  PartialBody(std::string partialDir, std::string destDir, const models::FileSpec& file,
              const Placement& placement);
  ~PartialBody();
  PartialBody(const PartialBody&) = delete;
  PartialBody& operator=(const PartialBody&) = delete;

  // Opens the file (creating the temporary one on first use). Errors are the file system's.
  base::Result<int> fd();
  const std::string& path() const { return path_; }
  bool acrossRuns() const { return acrossRuns_; }

  // Bytes kept at the start of the file, and the validator they were received under.
  int64_t kept() const { return kept_; }
  const std::string& validator() const { return validator_; }
  int64_t total() const { return total_; }
  // True when the next request should ask for the rest only.
  bool resumable() const { return kept_ > 0 && kept_ < total_ && !validator_.empty(); }
  // True when every declared byte is kept (a run that ended before installing it).
  bool complete() const { return total_ > 0 && kept_ == total_ && !validator_.empty(); }

  // A fresh whole body is coming from url (a 200 answer): the file is emptied and the
  // answer's validator and total are remembered (and recorded, for a file kept across
  // runs).
  base::Result<void> restart(const Response& response, const std::string& url, int64_t total);
  // The attempt broke with `bytes` bytes in the file: they are kept if there is a validator.
  void keep(int64_t bytes);
  // Nothing kept is of use (a digest or size mismatch, a wrong range): the file and its
  // record are removed, and the next use starts from 0.
  void discard();
  // Feeds the kept bytes, read back from the file, into hash.
  base::Result<void> hashKept(security::SHA256& hash);

  // Gives the verified file its final name at target with the placement's mode (before the
  // umask), refusing an existing target unless the placement replaces. The body is done
  // afterwards.
  base::Result<void> install(const std::string& target);

 private:
  void openAcrossRuns(const std::string& partialDir, const models::FileSpec& file);
  bool openPartFile();  // the locked "<sha256>.part" at path_
  void removeFile();
  base::Result<void> writeRecord(const std::string& url);
  void removeRecord();
  void truncate();

  std::string destDir_;
  mode_t mode_;
  int64_t declaredSize_;
  std::string sha256_;
  bool acrossRuns_ = false;
  bool recorded_ = false;  // the record describes the kept bytes
  std::string recordPath_;
  paths::PendingFile file_;
  bool empty_ = false;  // file_ is a file just made, nothing written to it yet
  std::string path_;    // file_'s path, or the partial file's while it is closed
  bool installed_ = false;
  paths::Replace replace_;  // whether installing may replace a file under the name
  int64_t kept_ = 0;
  std::string validator_;
  int64_t total_ = 0;
};

// Removes from partialDir what no later run could resume: partial files older than maxAge
// (by their last change), records without their partial file, partial files without a
// usable record, and anything not named "<64 hex digits>.part" or ".json" (or a record's
// temporary file). Best effort; returns the names removed.
std::vector<std::string> PrunePartials(const std::string& partialDir,
                                       std::chrono::system_clock::time_point now,
                                       std::chrono::system_clock::duration maxAge = kPartialMaxAge);
// Empties partialDir of partial files and records (after a run that needs none of them).
std::vector<std::string> RemovePartials(const std::string& partialDir);

}  // namespace downloader
