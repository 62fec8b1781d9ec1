/*
 * Checks the arithmetic and wording behind a download's progress display. Byte counts enter
 * through ProgressReader, which passes them to the shared TransferTracker and shows a status built
 * from the tracker's speed, with or without a total. The formatting functions are tested alone
 * with tables of input and expected text. Time is handed in as explicit time points or a fake
 * clock, so the expected speeds and report moments are exact. The last test covers the step that
 * fills in and clamps a DownloadProgress.
 */
#include "downloader/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.h"
#include "support/fake_clock.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::RecordingReporter;
using downloadertest::Shown;

TEST(FormatBytesTest, UnitsOneDecimalTiesToEvenAndCommaMark) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 Б"},          {1023, "1023 Б"},        {1024, "1,0 КБ"},
      {1280, "1,2 КБ"},                             // 1.25: the tie goes to the even digit
      {1536, "1,5 КБ"},    {1048575, "1024,0 КБ"},  // unit chosen from the exact count, before rounding
      {1048576, "1,0 МБ"}, {123456789, "117,7 МБ"}, {int64_t{11} << 29, "5,5 ГБ"},
      {-7, "0 Б"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(formatBytes(c.n), c.want);
  }
}

// The first row shows the sums: 2048 - 512 leaves 1536 bytes, or 1,5 КБ, and 1536.9 bytes a second
// also shows as 1,5. A file count of 0 drops the files part even when a file number is given, and
// a total of 0 drops the remaining part. A speed of zero, below zero or NaN counts as
// undetermined, while 0.5 is a real speed that shows as 0 Б/с.
TEST(FormatDownloadStatusTest, PartsAndTheirOrder) {
  struct Case {
    const char* name;
    const char* message;
    int64_t completed, total;
    int fileNumber, fileCount;
    double speed;
    const char* want;
  } cases[] = {
      {"all parts", "  Загрузка  ", 512, 2048, 2, 3, 1536.9,
       "Загрузка\nФайлы: 2/3  •  Скорость: 1,5 КБ/с  •  Осталось: 1,5 КБ"},
      {"speed only", "Загрузка", 0, 0, 0, 0, 0, "Загрузка\nСкорость: определяется..."},
      {"negative speed", "x", 0, 0, 1, 0, -5, "x\nСкорость: определяется..."},
      {"not a number", "x", 0, 0, 0, 0, std::nan(""), "x\nСкорость: определяется..."},
      {"completed beyond total", "x", 3000, 2048, 0, 0, 0, "x\nСкорость: определяется...  •  Осталось: 0 Б"},
      {"fraction of a byte", "x", 0, 0, 0, 0, 0.5, "x\nСкорость: 0 Б/с"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatDownloadStatus(c.message, c.completed, c.total, c.fileNumber, c.fileCount, c.speed),
              c.want);
  }
}

TEST(TransferTrackerTest, SamplesAtMostEvery250msAndBlendsOldAndNew) {
  auto t0 = base::Clock::time_point(100s);
  TransferTracker tracker(t0);

  tracker.record(1000, t0 + 100ms, TransferTracker::FileEnd::No);
  EXPECT_EQ(tracker.speed(), 0) << "a sample younger than 250 ms stays open";

  // Closes the sample with both counts: 1000 + 2000 bytes over 0.4 s is 7500 bytes a second, taken
  // unblended because no speed came before it.
  tracker.record(2000, t0 + 400ms, TransferTracker::FileEnd::No);
  EXPECT_DOUBLE_EQ(tracker.speed(), 3000 / 0.4) << "bytes since the sample began over its length";

  // The new sample began at 400 ms, so it holds 5000 bytes over 0.5 s, or 10000 a second. The
  // blend is 4875 + 3500 = 8375.
  tracker.record(5000, t0 + 900ms, TransferTracker::FileEnd::No);
  EXPECT_DOUBLE_EQ(tracker.speed(), 0.65 * 7500 + 0.35 * (5000 / 0.5));

  double before = tracker.speed();
  tracker.record(100, t0 + 910ms, TransferTracker::FileEnd::Reached);
  EXPECT_DOUBLE_EQ(tracker.speed(), 0.65 * before + 0.35 * (100 / 0.01))
      << "a completed file closes any sample";
  EXPECT_EQ(tracker.totalBytes(), 8100);
}

TEST(TransferTrackerTest, IgnoresEmptyCountsAndStartsASampleWhenNoneBegan) {
  auto t0 = base::Clock::time_point(100s);
  TransferTracker tracker;  // no sample yet
  tracker.record(0, t0, TransferTracker::FileEnd::Reached);
  tracker.record(-5, t0, TransferTracker::FileEnd::Reached);
  EXPECT_EQ(tracker.totalBytes(), 0);

  // The 500 bytes stay out of the speed: the clock starts with them, so the next record gives 1000
  // / 0.5 = 2000, not 3000.
  tracker.record(500, t0, TransferTracker::FileEnd::No);  // begins the sample, already counting these bytes
  tracker.record(1000, t0 + 500ms, TransferTracker::FileEnd::No);
  EXPECT_DOUBLE_EQ(tracker.speed(), 1000 / 0.5);
  tracker.record(10, t0 + 500ms, TransferTracker::FileEnd::Reached);  // no time passed: nothing to measure
  EXPECT_DOUBLE_EQ(tracker.speed(), 1000 / 0.5);
}

TEST(ProgressReaderTest, ReportsFirstReadThenEvery100msAndTheCompletingRead) {
  auto reporter = std::make_shared<RecordingReporter>();
  auto t0 = base::Clock::time_point(100s);
  testsupport::FakeClock clock(t0);
  DownloadProgress p;
  p.Message = "Загрузка";
  p.Completed = 5000;
  p.Total = 6000;
  p.Tracker = NewTransferTracker(t0);
  ProgressReader reader(p, 1000, reporter, clock);

  // Read i happens at i * 10 ms, so reports fall on reads 0, 10, ... 90, and the last read, at 990
  // ms, reports because it completes the 1000 bytes.
  for (int i = 0; i < 100; ++i) {  // 10 bytes every 10 ms
    if (i > 0) clock.advance(10ms);
    reader.Read(10);
  }

  std::vector<int64_t> completed;
  for (const auto& e : reporter->shown()) {
    // Must come before the dereference of completed below.
    ASSERT_EQ(e.kind, Shown::Kind::Progress);
    EXPECT_EQ(e.total, 6000);
    completed.push_back(*e.completed);
  }
  std::vector<int64_t> want = {5010, 5110, 5210, 5310, 5410, 5510, 5610, 5710, 5810, 5910, 6000};
  EXPECT_EQ(completed, want);
  // The 5000 bytes completed earlier are in the display but not in the tracker, which counts what
  // this reader read.
  EXPECT_EQ(p.Tracker->totalBytes(), 1000);
  EXPECT_EQ(reporter->shown().back().status,
            formatDownloadStatus("Загрузка", 6000, 6000, 0, 0, p.Tracker->speed()));
}

TEST(ProgressReaderTest, UnknownTotalReportsWithoutPercentage) {
  auto reporter = std::make_shared<RecordingReporter>();
  DownloadProgress p;
  p.Message = "m";
  ProgressReader reader(p, 0, reporter);
  reader.Read(2048);
  ASSERT_EQ(reporter->shown().size(), 1u);
  EXPECT_EQ(reporter->shown()[0].kind, Shown::Kind::Indeterminate);
  EXPECT_EQ(reporter->shown()[0].status, "m\nСкорость: определяется...");
}

TEST(NormalizeDownloadProgressTest, FillsDefaultsAndKeepsNumbersConsistent) {
  models::FileSpec file;
  file.Size = 1000;

  DownloadProgress p;
  p.Completed = 500;
  p.FileNumber = 5;
  p.FileCount = 3;
  // Total is derived as 500 already completed plus the file's 1000, and file number 5 is clamped
  // to the count of 3.
  DownloadProgress n = normalizeDownloadProgress(p, file);
  EXPECT_EQ(n.Message, "Загрузка обновления...");
  EXPECT_EQ(n.Total, 1500);
  EXPECT_EQ(n.FileNumber, 3);
  EXPECT_NE(n.Tracker, nullptr);

  DownloadProgress q;
  q.Message = "keep";
  q.Completed = 9000;
  q.Total = 4000;
  q.FileNumber = -1;
  q.FileCount = -2;
  q.Tracker = NewTransferTracker();
  n = normalizeDownloadProgress(q, models::FileSpec{});
  EXPECT_EQ(n.Message, "keep");
  EXPECT_EQ(n.Completed, 4000);
  EXPECT_EQ(n.Total, 4000);
  EXPECT_EQ(n.FileNumber, 0);
  EXPECT_EQ(n.FileCount, 0);
  EXPECT_EQ(n.Tracker, q.Tracker) << "a given tracker is shared, not replaced";

  DownloadProgress r;
  r.Completed = -3;
  n = normalizeDownloadProgress(r, models::FileSpec{});
  EXPECT_EQ(n.Completed, 0);
  EXPECT_EQ(n.Total, 0) << "no size, no total";

  DownloadProgress huge;
  // Adding 11 to the maximum minus 10 would pass the int64 limit by one.
  huge.Completed = std::numeric_limits<int64_t>::max() - 10;
  file.Size = 11;
  n = normalizeDownloadProgress(huge, file);
  EXPECT_EQ(n.Total, 0) << "a total beyond int64 is unknown";
  EXPECT_EQ(n.Completed, huge.Completed);
}

}  // namespace
}  // namespace downloader
