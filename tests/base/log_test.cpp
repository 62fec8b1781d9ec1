/*
 * Checks what Logger writes and where. A line goes both to the descriptor given to the constructor
 * and to standard error, so most tests point the two at files in a temporary directory and compare
 * them; CapturingLogger serves where only the text matters. The tests rely on a fixed prefix of 19
 * characters, date and time in UTC, followed by a space and the message.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped.h"
#include "support/tempdir.h"

namespace base {
namespace {

using testsupport::StderrCapture;

using testsupport::TempDir;

// Opened with O_APPEND, so each write lands at the current end of the file. The caller closes the
// descriptor after its last use by the logger.
int openLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(LoggerTest, LineGoesToFileAndStandardErrorAlike) {
  TempDir tmp;
  int fd = openLog(tmp.join("run.log"));
  StderrCapture err(tmp.join("stderr"));
  {
    Logger logger(fd);
    logger.Logf("fetch {} from {:?}", 3, "mirror-a");
  }
  std::string captured = err.Text();
  std::string file = testsupport::read_file(tmp.join("run.log"));
  ::close(fd);
  EXPECT_TRUE(
      std::regex_match(file, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} fetch 3 from "mirror-a"\n)")))
      << file;
  EXPECT_EQ(captured, file);
}

TEST(LoggerTest, NewlineAddedOnlyWhenMissing) {
  struct Case {
    std::string message, tail;
  } cases[] = {
      {"", " \n"},
      {"plain", " plain\n"},
      {"ends\n", " ends\n"},
      {"two\n\n", " two\n\n"},
      {"inner\nbreak", " inner\nbreak\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CapturingLogger cap;
    cap.logger.Log(c.message);
    // The prefix "YYYY/MM/DD HH:MM:SS" takes 10 + 1 + 8 = 19 characters. The space after it
    // belongs to tail, which is why an empty message still leaves " \n".
    ASSERT_EQ(cap.text->size(), 19 + c.tail.size()) << *cap.text;
    EXPECT_EQ(cap.text->substr(19), c.tail);
  }
}

TEST(LoggerTest, PrefixIsUniversalTimeWhateverTheLocalZone) {
  // The value is copied before setenv, as the pointer from getenv may no longer be valid after it.
  // A null means TZ was unset, and it is then unset again rather than set to an empty text.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "XYZ-5:45", 1);
  ::tzset();

  CapturingLogger cap;
  // The clock the logger reads: time() reads a coarser one that can still show the second
  // before.
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = now();
  cap.logger.Log("x");
  std::time_t after = now();

  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  std::tm tm{};
  ASSERT_NE(::strptime(cap.text->c_str(), "%Y/%m/%d %H:%M:%S ", &tm), nullptr) << *cap.text;
  // timegm reads the broken-down time as UTC. A prefix in the local zone, 5:45 ahead, would come
  // out 20700 seconds later than the clock and fail the upper bound.
  std::time_t logged = ::timegm(&tm);
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);
}

TEST(LoggerTest, ConcurrentLinesStayWhole) {
  TempDir tmp;
  int fd = openLog(tmp.join("run.log"));
  StderrCapture err(tmp.join("stderr"));
  constexpr int kThreads = 6, kLines = 300;
  {
    Logger logger(fd);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) logger.Logf("thread {} line {} {}", t, i, std::string(100, 'x'));
      });
    // All threads must be joined before the logger, which they use by reference, goes out of
    // scope.
    for (auto& th : threads) th.join();
  }
  std::string captured = err.Text();
  ::close(fd);
  for (const std::string& text : {testsupport::read_file(tmp.join("run.log")), captured}) {
    int lines = 0;
    size_t start = 0;
    // start moves just past each newline, so after the loop it equals the text size only if the
    // last line is complete too.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
      std::string line = text.substr(start, nl - start);
      // One digit is enough for the thread number, as the threads count from 0 to 5. Two lines
      // mixed together would break the pattern, and a lost one would make the total differ from 6
      // * 300 = 1800.
      ASSERT_TRUE(std::regex_match(line, std::regex(R"(.{19} thread \d line \d+ x{100})"))) << line;
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, kThreads * kLines);
  }
}

TEST(LoggerTest, DetachedFileIsNoLongerWritten) {
  TempDir tmp;
  int fd = openLog(tmp.join("run.log"));
  StderrCapture err(tmp.join("stderr"));
  Logger logger(fd);
  logger.Log("first");
  logger.DetachFile();
  logger.Log("second");
  std::string captured = err.Text();
  ::close(fd);
  std::string file = testsupport::read_file(tmp.join("run.log"));
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(.{19} first\n)"))) << file;
  EXPECT_TRUE(std::regex_match(captured, std::regex(R"(.{19} first\n.{19} second\n)"))) << captured;
}

}  // namespace
}  // namespace base
