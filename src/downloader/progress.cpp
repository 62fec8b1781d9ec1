/*
 * Turns byte counts into the status texts shown to the user. ProgressReader::Read adds each chunk
 * to the group's running count and to the shared tracker, and when a report is due, reportStatus
 * reads the speed and either shows the status itself or leaves that to ProgressGroup::report. The
 * tracker and the group lock their counts because attempts on several threads may share them; a
 * reader has no lock. Once a reader is destroyed its bytes leave the group, and finished() puts
 * the file's size back as finished bytes.
 */
#include "downloader/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/strings.h"

namespace downloader {

using namespace std::chrono_literals;

// The first sample begins here and not at the first record, so the wait before the first byte
// lowers the first speed.
TransferTracker::TransferTracker(base::Clock::time_point now) : sampleTime_(now) {}

void TransferTracker::record(int64_t n, base::Clock::time_point now, FileEnd end) {
  if (n <= 0) return;
  base::MutexLock lock(mu_);
  totalBytes_ += n;
  // These first bytes only set the baseline: how long they took is unknown, so they stay out of
  // the speed.
  if (sampleTime_ == base::Clock::time_point{}) {
    sampleTime_ = now;
    sampleBytes_ = totalBytes_;
    return;
  }
  auto elapsed = now - sampleTime_;
  // Prevents a division by zero. The bytes are already in totalBytes_, so the next sample that
  // closes includes them.
  if (elapsed <= base::Clock::duration::zero()) return;
  // Short gaps give jumpy speeds, so chunks gather until 250 ms have passed. The end of a file
  // closes the sample early, which lets even a small file yield a speed.
  if (end == FileEnd::No && elapsed < 250ms) return;
  int64_t delta = totalBytes_ - sampleBytes_;
  if (delta <= 0) return;
  double seconds = std::chrono::duration<double>(elapsed).count();
  double instant = static_cast<double>(delta) / seconds;
  // A speed of 0 stands for "no sample yet", so the first sample is taken whole. After that an old
  // 1000 and a new 2000 give 650 + 700 = 1350.
  bytesPerSecond_ = bytesPerSecond_ != 0 ? 0.65 * bytesPerSecond_ + 0.35 * instant : instant;
  sampleTime_ = now;
  sampleBytes_ = totalBytes_;
}

double TransferTracker::speed() const {
  base::MutexLock lock(mu_);
  return bytesPerSecond_;
}

int64_t TransferTracker::totalBytes() const {
  base::MutexLock lock(mu_);
  return totalBytes_;
}

std::shared_ptr<TransferTracker> NewTransferTracker() { return NewTransferTracker(base::SteadyNow()); }

std::shared_ptr<TransferTracker> NewTransferTracker(base::Clock::time_point now) {
  return std::make_shared<TransferTracker>(now);
}

void ProgressGroup::received(int64_t n) {
  base::MutexLock lock(mu_);
  runningBytes_ += n;
}

// The reader's destructor calls this after a success as well as a failure. If finished() ran
// first, the file would count twice for a moment, and shownBytes_ would keep that peak.
void ProgressGroup::abandoned(int64_t n) {
  base::MutexLock lock(mu_);
  runningBytes_ -= n;
}

// A file of unknown size adds no bytes but still advances the file number.
void ProgressGroup::finished(int64_t size) {
  base::MutexLock lock(mu_);
  if (size > 0) finishedBytes_ += size;
  ++finishedFiles_;
}

void ProgressGroup::report(progress::Reporter& reporter, const DownloadProgress& p, double speed) {
  // One status at a time, its numbers taken once it is its turn, so that what one thread shows
  // is never overtaken by an older count. While another thread is showing one, or within the
  // least interval after the last one, a status is dropped (the next one shows newer numbers
  // anyway), except the one that shows every byte.
  auto showsEveryByte = [&] {
    base::MutexLock lock(mu_);
    return p.Total > 0 && finishedBytes_ + runningBytes_ >= p.Total;
  };
  if (!showing_.TryLock()) {
    if (!showsEveryByte()) return;
    // The status with every byte may be the last one, so it waits for its turn instead of being
    // dropped.
    showing_.Lock();
  }
  // Takes over the lock already held from TryLock or Lock, so each return below releases it.
  base::MutexLock turn(showing_, base::kAdoptLock);
  if (minInterval_ > base::Duration::zero()) {
    const auto now = base::SteadyNow();
    if (lastShown_ != base::Clock::time_point{} && now - lastShown_ < minInterval_ && !showsEveryByte())
      return;
    lastShown_ = now;
  }
  int64_t completed = 0;
  int number = 0;
  {
    // mu_ is released before the reporter is called, so a slow display does not hold up threads
    // that count bytes.
    base::MutexLock lock(mu_);
    // If 600 was shown and an attempt with 200 is abandoned, the sum falls to 400 but 600 stays on
    // display until the sum passes it.
    shownBytes_ = std::max(shownBytes_, finishedBytes_ + runningBytes_);
    completed = p.Total > 0 ? std::min(shownBytes_, p.Total) : shownBytes_;
    number = finishedFiles_ + 1;
    // Once the last file is finished the count plus one runs past the end: 3 of 3 finished would
    // give 4, shown as 3.
    if (fileCount_ > 0 && number > fileCount_) number = fileCount_;
  }
  const std::string text = formatDownloadStatus(p.Message, completed, p.Total, number, p.FileCount, speed);
  if (p.Total > 0)
    reporter.Progress(text, completed, p.Total);
  else
    reporter.Indeterminate(text);
}

// The order matters: Completed is made non-negative before Total is derived from it, and capped
// only once Total is settled. With Completed 300, a file of 200 and no Total, Total becomes 500.
DownloadProgress normalizeDownloadProgress(DownloadProgress p, const models::FileSpec& file) {
  if (p.Message.empty()) p.Message = "Загрузка обновления...";
  if (p.Completed < 0) p.Completed = 0;
  // A sum beyond int64 means no usable total rather than a wrapped one.
  if (p.Total <= 0 && file.Size > 0 && __builtin_add_overflow(p.Completed, file.Size, &p.Total)) p.Total = 0;
  if (p.Total > 0 && p.Completed > p.Total) p.Completed = p.Total;
  if (p.FileCount < 0) p.FileCount = 0;
  if (p.FileNumber < 0) p.FileNumber = 0;
  if (p.FileCount > 0 && p.FileNumber > p.FileCount) p.FileNumber = p.FileCount;
  if (!p.Tracker) p.Tracker = NewTransferTracker();
  return p;
}

// The unit is picked from the unrounded count: 1280 is below 1 << 20, so it is divided by 1024 to
// 1.25 and shown as "1,2 КБ".
std::string formatBytes(int64_t n) {
  if (n < 0) n = 0;
  if (n < 1024) return fmt::format("{} Б", n);
  const char* unit = "КБ";
  double divisor = 1024;
  if (n >= (int64_t{1} << 30)) {
    unit = "ГБ";
    divisor = double(int64_t{1} << 30);
  } else if (n >= (int64_t{1} << 20)) {
    unit = "МБ";
    divisor = double(int64_t{1} << 20);
  }
  // {fmt} rounds the exact binary value, so a tie such as 1.25 goes to the even digit.
  std::string number = fmt::format("{:.1f}", static_cast<double>(n) / divisor);
  if (auto dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
  return number + " " + unit;
}

std::string formatDownloadStatus(std::string_view message, int64_t completed, int64_t total, int fileNumber,
                                 int fileCount, double speed) {
  std::vector<std::string> parts;
  if (fileCount > 0) parts.push_back(fmt::format("Файлы: {}/{}", fileNumber, fileCount));
  if (speed > 0) {
    // A speed beyond the 64-bit range cannot come from a real transfer; keep the cast defined.
    constexpr double kMax = 9.2e18;
    int64_t whole = speed >= kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(speed);
    parts.push_back("Скорость: " + formatBytes(whole) + "/с");
  } else {
    parts.push_back("Скорость: определяется...");
  }
  if (total > 0) {
    int64_t left = total - completed;
    parts.push_back("Осталось: " + formatBytes(left < 0 ? 0 : left));
  }
  // Trimming keeps a line break at the end of the message from putting an empty line before the
  // details.
  return std::string(base::TrimSpace(message)) + "\n" + base::Join(parts, "  •  ");
}

void reportStatus(progress::Reporter& reporter, const DownloadProgress& p, int64_t completed) {
  double speed = p.Tracker ? p.Tracker->speed() : 0;
  // The group works out its own byte count and file number, so `completed` is not used here.
  if (p.Group) {
    p.Group->report(reporter, p, speed);
    return;
  }
  std::string text = formatDownloadStatus(p.Message, completed, p.Total, p.FileNumber, p.FileCount, speed);
  if (p.Total > 0)
    reporter.Progress(text, completed, p.Total);
  else
    reporter.Indeterminate(text);
}

ProgressReader::ProgressReader(DownloadProgress progress, int64_t fileTotal,
                               std::shared_ptr<progress::Reporter> reporter, base::Clock& clock)
    : progress_(std::move(progress)), fileTotal_(fileTotal), reporter_(std::move(reporter)), clock_(clock) {}

ProgressReader::~ProgressReader() {
  if (progress_.Group) progress_.Group->abandoned(current_);
}

void ProgressReader::Read(int64_t n) {
  if (n <= 0) return;
  current_ += n;
  if (progress_.Group) progress_.Group->received(n);
  auto now = clock_.now();
  // current_ includes resumed bytes: with 700 of 1000 resumed, the file is done after 300 more. An
  // unknown total never sets done.
  bool done = fileTotal_ > 0 && current_ >= fileTotal_;
  if (progress_.Tracker)
    progress_.Tracker->record(n, now,
                              done ? TransferTracker::FileEnd::Reached : TransferTracker::FileEnd::No);
  if (lastReport_ == base::Clock::time_point{} || now - lastReport_ >= 100ms || done) {
    report();
    lastReport_ = now;
  }
}

// The tracker is left out, since bytes counted at once would show up as a burst of speed.
void ProgressReader::Resume(int64_t n) {
  if (n <= 0) return;
  current_ += n;
  if (progress_.Group) progress_.Group->received(n);
  report();
  lastReport_ = clock_.now();
}

void ProgressReader::report() {
  if (reporter_) reportStatus(*reporter_, progress_, progress_.Completed + current_);
}

}  // namespace downloader
