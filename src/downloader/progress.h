// Download progress: the context a caller hands to a download, the shared byte counter with
// its smoothed speed, the per-attempt counter that reports at a limited rate, and the texts
// shown to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/mutex.h"
#include "models/records.h"
#include "progress/reporter.h"

namespace downloader {

// Counts the bytes of one download operation (all its files, endpoints and attempts) and
// keeps a smoothed speed. Safe to share between threads.
class TransferTracker {
 public:
  // A tracker whose first speed sample begins with the first record.
  TransferTracker() = default;
  // A tracker whose speed sample begins at `now`.
  explicit TransferTracker(base::Clock::time_point now);

  // Whether the bytes recorded complete the file, which closes a speed sample however short.
  enum class FileEnd { No, Reached };

  // Adds n bytes received at `now`. n <= 0 does nothing. The speed is resampled at most every
  // 250 ms and blended 65 % old, 35 % new.
  void record(int64_t n, base::Clock::time_point now, FileEnd end);
  // Bytes per second; 0 until the first sample completed.
  double speed() const;
  int64_t totalBytes() const;

 private:
  mutable base::Mutex mu_;
  int64_t totalBytes_ GUARDED_BY(mu_) = 0;
  int64_t sampleBytes_ GUARDED_BY(mu_) = 0;
  base::Clock::time_point sampleTime_ GUARDED_BY(mu_){};  // the zero value: no sample has begun
  double bytesPerSecond_ GUARDED_BY(mu_) = 0;
};

std::shared_ptr<TransferTracker> NewTransferTracker();
std::shared_ptr<TransferTracker> NewTransferTracker(base::Clock::time_point now);

struct DownloadProgress;

// Several files fetched at once, shown as one operation. Completed bytes are those of the
// finished files plus what the running attempts have received, and are never shown smaller
// than before (the bytes of a failed attempt leave the count while the display holds); the
// file number is the count of finished files plus one. Safe to share between threads; a status
// that comes while another thread shows one is dropped, unless it shows every byte received.
class ProgressGroup {
 public:
  // minInterval: the least time between two statuses shown, except the one that shows
  // every byte (zero: every status is shown, as a file fetched alone shows its own).
  explicit ProgressGroup(int fileCount, base::Duration minInterval = {})
      : fileCount_(fileCount), minInterval_(minInterval) {}

  void received(int64_t n);     // by a running attempt
  void abandoned(int64_t n);    // an attempt ended having received n bytes
  void finished(int64_t size);  // a file of `size` bytes is in place

  // Shows the group's status with p's texts and totals.
  void report(progress::Reporter& reporter, const DownloadProgress& p, double speed);

 private:
  base::Mutex showing_;  // held while a status is shown; taken before mu_
  base::Mutex mu_;       // the counts
  int64_t finishedBytes_ GUARDED_BY(mu_) = 0;
  int64_t runningBytes_ GUARDED_BY(mu_) = 0;
  int64_t shownBytes_ GUARDED_BY(mu_) = 0;
  int finishedFiles_ GUARDED_BY(mu_) = 0;
  int fileCount_;
  base::Duration minInterval_;
  base::Clock::time_point lastShown_ GUARDED_BY(showing_){};
};

// Where one file download sits within its operation, for the status texts.
struct DownloadProgress {
  std::string Message;                       // first line of the status
  int64_t Completed = 0;                     // bytes of the operation done before this file
  int64_t Total = 0;                         // bytes of the whole operation; <= 0: unknown
  int FileNumber = 0;                        // this file's number, from 1
  int FileCount = 0;                         // files in the operation; <= 0 hides the counter
  std::shared_ptr<TransferTracker> Tracker;  // shared by all files and attempts
  // When set, the file is one of a group fetched at once: the group's completed bytes and
  // file number are shown instead of Completed and FileNumber.
  std::shared_ptr<ProgressGroup> Group;
};

// Fills in the defaults and keeps the numbers consistent (see the .cpp for the rules).
DownloadProgress normalizeDownloadProgress(DownloadProgress progress, const models::FileSpec& file);

// "<message>\n" + the file counter, speed and remaining bytes joined by "  •  ".
std::string formatDownloadStatus(std::string_view message, int64_t completed, int64_t total, int fileNumber,
                                 int fileCount, double speed);
// "1023 Б", "1,5 КБ", "117,7 МБ", "5,5 ГБ": one decimal, ties to even, a comma as mark.
std::string formatBytes(int64_t n);

// Sends one status for `completed` bytes of the progress: a percentage when the total is
// known, otherwise an indeterminate status.
void reportStatus(progress::Reporter& reporter, const DownloadProgress& progress, int64_t completed);

// Counts the bytes received by one download attempt and reports them: on the first chunk,
// then at most every 100 ms, and on the chunk that completes the file. Used by one thread.
class ProgressReader {
 public:
  // fileTotal: expected bytes of this file, <= 0 when unknown. The moments of the reports
  // are read on clock.
  ProgressReader(DownloadProgress progress, int64_t fileTotal, std::shared_ptr<progress::Reporter> reporter,
                 base::Clock& clock = base::SteadyClock());
  ~ProgressReader();  // the bytes read leave the group's running count
  ProgressReader(const ProgressReader&) = delete;
  ProgressReader& operator=(const ProgressReader&) = delete;

  // Accounts for one received chunk of n bytes.
  void Read(int64_t n);
  // Counts n bytes that an earlier attempt received as done at once, and shows them; the
  // speed counts only bytes received now.
  void Resume(int64_t n);
  // Sends one status for the bytes read so far.
  void report();

  int64_t current() const { return current_; }

 private:
  DownloadProgress progress_;
  int64_t current_ = 0;
  int64_t fileTotal_;
  std::shared_ptr<progress::Reporter> reporter_;
  base::Clock& clock_;
  base::Clock::time_point lastReport_{};
};

}  // namespace downloader
