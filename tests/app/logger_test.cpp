/*
 * Runs NewLogger against real files in a temporary directory and checks where the day's file is
 * put, what reaches that file and standard error, and which errors come back. Tests that capture
 * standard error redirect it into the same directory before they create the logger. todaysName
 * works out the expected file name without asking the logger.
 */
#include "app/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

#include "support/matchers.h"
#include "support/scoped.h"
#include "support/tempdir.h"

namespace app {
namespace {

using testsupport::StderrCapture;

using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;

// Uses local time, so 5 March 2024 gives updater-20240305.log: 20 characters and the terminator,
// which fit in buf.
std::string todaysName() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "updater-%Y%m%d.log", &tm);
  return buf;
}

TEST(NewLoggerTest, CreatesDirectoryAndDayFile) {
  TempDir tmp;
  std::string dir = tmp.join("updater/logs");
  // A fixed umask keeps the 0755 and 0644 expected below from depending on the shell that runs the
  // tests.
  mode_t old = ::umask(022);
  auto log = NewLogger(dir);
  ::umask(old);
  ASSERT_THAT(log, IsOk());
  EXPECT_EQ(log->path(), dir + "/" + todaysName());

  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(log->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(NewLoggerTest, LinesGoToFileAndStandardError) {
  TempDir tmp;
  StderrCapture err(tmp.join("stderr"));
  auto log = NewLogger(tmp.join("logs"));
  ASSERT_THAT(log, IsOk());
  log->logger().Logf("could not load state: {}", "bad json");
  // From here on lines reach standard error only, so the file must end after the first message
  // while the capture holds both.
  log->closeFile();
  log->logger().Log("after close");
  std::string captured = err.Text();

  std::string file = testsupport::read_file(log->path());
  EXPECT_TRUE(std::regex_match(
      file, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} could not load state: bad json\n)")))
      << file;
  EXPECT_EQ(captured.substr(0, file.size()), file);
  // The 19 characters are the timestamp: ten for the date, a space and eight for the time.
  EXPECT_TRUE(std::regex_match(captured.substr(file.size()), std::regex(R"(.{19} after close\n)")))
      << captured;
}

TEST(NewLoggerTest, RunsOfTheSameDayAppend) {
  TempDir tmp;
  StderrCapture err(tmp.join("stderr"));
  std::string path;
  for (const char* message : {"first run", "second run"}) {
    // Each round destroys its logger before the next begins, so the second one opens a file that
    // already has a line.
    auto log = NewLogger(tmp.join("logs"));
    ASSERT_THAT(log, IsOk());
    log->logger().Log(message);
    path = log->path();
  }
  std::string file = testsupport::read_file(path);
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(.{19} first run\n.{19} second run\n)"))) << file;
}

TEST(NewLoggerTest, FailuresAreReturned) {
  TempDir tmp;
  testsupport::write_file(tmp.join("file"), "x");
  auto underFile = NewLogger(tmp.join("file/logs"));
  EXPECT_THAT(underFile, HasMessage("mkdir " + tmp.join("file") + ": Not a directory"));

  // The day's name taken by a directory: the file cannot be opened.
  ASSERT_EQ(::mkdir(tmp.join("logs").c_str(), 0755), 0);
  // Opening a directory for writing fails with EISDIR, whatever user runs the test.
  ASSERT_EQ(::mkdir(tmp.join("logs/" + todaysName()).c_str(), 0755), 0);
  auto blocked = NewLogger(tmp.join("logs"));
  EXPECT_THAT(blocked, HasMessage("open " + tmp.join("logs/" + todaysName()) + ": Is a directory"));
}

}  // namespace
}  // namespace app
