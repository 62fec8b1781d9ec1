#include "app/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>

#include "support/matchers.h"
#include "support/tempdir.h"

namespace app {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;

std::string refusal(const std::string& path) {
  return "another updater instance appears to be running: " + path;
}

// The two lines a lock of the process pid holds.
bool namesProcess(const std::string& content, pid_t pid) {
  static const std::regex started(R"(started=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\n)");
  std::string first = "pid=" + std::to_string(pid) + "\n";
  return content.starts_with(first) && std::regex_match(content.substr(first.size()), started);
}

// Sets the lock file's modification time to offsetSeconds from now.
void setModified(const std::string& path, long offsetSeconds) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[1].tv_sec += offsetSeconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Another updater: a child process that takes the lock at path (once the gate, when given,
// has been closed by every writer), tells how that went and keeps whatever it got until it is
// killed, as a running updater would be.
class OtherUpdater {
 public:
  explicit OtherUpdater(const std::string& path, int gateRead = -1, int gateWrite = -1) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      if (gateWrite >= 0) ::close(gateWrite);
      char c;
      // The gate opens with a byte or with the parent's end closed: either way, go on.
      if (gateRead >= 0) {
        [[maybe_unused]] ssize_t opened = ::read(gateRead, &c, 1);
      }
      auto lock = AcquireLock(path);
      std::string outcome = (lock ? std::string("acquired") : lock.error().Message()) + "\n";
      if (::write(report[1], outcome.data(), outcome.size()) != static_cast<ssize_t>(outcome.size()))
        ::_exit(1);
      for (;;) ::pause();
    }
    ::close(report[1]);
    report_ = report[0];
  }
  ~OtherUpdater() { kill(); }
  OtherUpdater(const OtherUpdater&) = delete;
  OtherUpdater& operator=(const OtherUpdater&) = delete;

  pid_t pid() const { return pid_; }

  // "acquired" or the error message of the child's AcquireLock; waits for it.
  const std::string& outcome() {
    char c;
    while (report_ >= 0 && !outcome_.ends_with('\n') && ::read(report_, &c, 1) == 1) outcome_ += c;
    if (outcome_.ends_with('\n')) outcome_.pop_back();
    if (report_ >= 0) ::close(report_);
    report_ = -1;
    return outcome_;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (report_ >= 0) ::close(report_);
    report_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::string outcome_;
};

TEST(LockTest, ContentIsPidAndStartTime) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  mode_t old = ::umask(022);
  auto lock = AcquireLock(path);
  ::umask(old);
  ASSERT_THAT(lock, IsOk());
  std::string content = testsupport::read_file(path);
  EXPECT_TRUE(namesProcess(content, ::getpid())) << content;

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a started launcher must not hold it";
}

TEST(LockTest, HeldLockBlocksSecondAcquire) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  auto first = AcquireLock(path);
  ASSERT_THAT(first, IsOk());
  auto second = AcquireLock(path);
  EXPECT_THAT(second, HasMessage(refusal(path)));
  EXPECT_TRUE(testsupport::exists(path)) << "a refused acquire leaves the holder's file alone";
}

TEST(LockTest, LockHeldByAnotherProcessRefusesWhateverItsAge) {
  struct Case {
    const char* name;
    long offset;
  } cases[] = {{"just written", 0}, {"three days old", -3 * 86400}, {"modified in the future", 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.join("updater.lock");
    OtherUpdater other(path);
    ASSERT_EQ(other.outcome(), "acquired");
    setModified(path, c.offset);
    std::string content = testsupport::read_file(path);
    ASSERT_TRUE(namesProcess(content, other.pid())) << content;

    EXPECT_THAT(AcquireLock(path), HasMessage(refusal(path)));
    EXPECT_EQ(testsupport::read_file(path), content) << "the holder's lines stay";
  }
}

TEST(LockTest, LockFileNoProcessHoldsIsTakenOverAtOnce) {
  // Longer than any lock's two lines: the takeover must not leave a tail of them.
  const std::string padding(200, 'x');
  struct Case {
    const char* name;
    std::string content;  // "" for the lock of a killed updater
    long offset;
  } cases[] = {
      {"left by a killed updater", "", 0},
      {"written a second ago by a dead process", "pid=999999999\nstarted=now\n" + padding, -1},
      {"naming a live process that does not hold it", "pid=" + std::to_string(::getppid()) + "\n" + padding,
       0},
      {"a day old", "pid=1\nstarted=old\n" + padding, -86400},
      {"modified in the future", "pid=1\nstarted=later\n" + padding, 3600},
      {"empty", "\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.join("updater.lock");
    if (c.content.empty()) {
      OtherUpdater killed(path);
      ASSERT_EQ(killed.outcome(), "acquired");
      killed.kill();
    } else {
      testsupport::write_file(path, c.content);
    }
    setModified(path, c.offset);
    ino_t before = inodeOf(path);

    auto lock = AcquireLock(path);

    ASSERT_THAT(lock, IsOk());
    std::string content = testsupport::read_file(path);
    EXPECT_TRUE(namesProcess(content, ::getpid())) << content;
    EXPECT_EQ(inodeOf(path), before) << "taken over in place";
    OtherUpdater next(path);
    EXPECT_EQ(next.outcome(), refusal(path)) << "the taken-over lock is held";
  }
}

TEST(LockTest, ExactlyOneOfTwoRacingUpdatersTakesOverALeftOverLock) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  testsupport::write_file(path, "pid=1\nstarted=old\n");
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Old enough to count as left over by any rule; the winner of the last round was killed.
    setModified(path, -3 * 86400);
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    OtherUpdater first(path, gate[0], gate[1]);
    OtherUpdater second(path, gate[0], gate[1]);
    ::close(gate[0]);
    ::close(gate[1]);  // both start now

    std::string a = first.outcome(), b = second.outcome();
    ASSERT_EQ((a == "acquired") + (b == "acquired"), 1) << a << " / " << b;
    EXPECT_EQ(a == "acquired" ? b : a, refusal(path));
    ASSERT_TRUE(testsupport::exists(path));
    pid_t winner = a == "acquired" ? first.pid() : second.pid();
    ASSERT_TRUE(namesProcess(testsupport::read_file(path), winner)) << testsupport::read_file(path);
  }
}

// Two updaters that start and end over and over: a lock file removed by a release between
// the other's open and lock must not count as held, or both run at once.
TEST(LockTest, UpdatersStartingAndEndingTogetherNeverRunAtOnce) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  std::string running = tmp.join("running");
  // How often this process held a lock file that was gone or found the other one running.
  auto startAndEnd = [&](int times) {
    int overlaps = 0;
    for (int i = 0; i < times; ++i) {
      auto lock = AcquireLock(path);
      if (!lock) continue;
      struct stat held{}, named{};
      if (::fstat(lock->fd(), &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
          held.st_ino != named.st_ino) {
        ++overlaps;  // the file is gone: a new one may be held by the other at the same time
        continue;
      }
      int marker = ::open(running.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (marker < 0) {
        ++overlaps;
        continue;
      }
      ::close(marker);
      ::unlink(running.c_str());
    }
    return overlaps;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(startAndEnd(3000), 100));
  int overlaps = startAndEnd(3000);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(overlaps + WEXITSTATUS(status), 0);
}

TEST(LockTest, CreationFailureIsReturned) {
  TempDir tmp;
  std::string path = tmp.join("missing/updater.lock");
  auto lock = AcquireLock(path);
  EXPECT_THAT(lock, HasMessage("open " + path + ": No such file or directory"));
  EXPECT_THAT(lock, ErrorIs(std::errc::no_such_file_or_directory));
}

TEST(LockTest, ReleaseRemovesOnceAndOnlyItsOwnFile) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  auto lock = AcquireLock(path);
  ASSERT_THAT(lock, IsOk());
  int fd = lock->fd();
  lock->Release();
  EXPECT_FALSE(testsupport::exists(path));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the file is closed";

  // A later updater's lock survives a second release of the old one.
  auto next = AcquireLock(path);
  ASSERT_THAT(next, IsOk());
  lock->Release();
  EXPECT_TRUE(testsupport::exists(path));

  Lock absent;
  absent.Release();
  EXPECT_TRUE(testsupport::exists(path));
}

TEST(LockTest, ReleaseLeavesAFileThatReplacedTheLockedOne) {
  struct Case {
    const char* name;
    bool renamedOver;  // otherwise removed, then written anew
  } cases[] = {{"renamed over it", true}, {"written after it was removed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.join("updater.lock");
    auto lock = AcquireLock(path);
    ASSERT_THAT(lock, IsOk());
    int fd = lock->fd();
    if (c.renamedOver) {
      testsupport::write_file(tmp.join("other"), "someone else's\n");
      ASSERT_EQ(::rename(tmp.join("other").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      testsupport::write_file(path, "someone else's\n");
    }

    lock->Release();

    EXPECT_EQ(testsupport::read_file(path), "someone else's\n");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the file is closed all the same";
  }
}

TEST(LockTest, MovedLockIsReleasedByItsNewOwner) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  {
    Lock outer;
    {
      auto lock = AcquireLock(path);
      ASSERT_THAT(lock, IsOk());
      outer = std::move(*lock);
    }
    EXPECT_TRUE(testsupport::exists(path)) << "the moved-from lock released nothing";
    EXPECT_EQ(outer.path(), path);
  }
  EXPECT_FALSE(testsupport::exists(path)) << "the owner's destruction releases the lock";
}

}  // namespace
}  // namespace app
