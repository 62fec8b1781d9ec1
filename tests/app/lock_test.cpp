#include "app/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Leaves a lock file behind as a crashed run would, modified offsetSeconds from now.
void leaveLock(const std::string& path, long offsetSeconds) {
  testsupport::write_file(path, "pid=1\nstarted=old\n");
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[1].tv_sec += offsetSeconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(LockTest, ContentIsPidAndStartTime) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  mode_t old = ::umask(022);
  auto lock = AcquireLock(path);
  ::umask(old);
  ASSERT_THAT(lock, IsOk());
  std::string content = testsupport::read_file(path);
  std::regex want("pid=" + std::to_string(::getpid()) +
                  R"(\nstarted=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\n)");
  EXPECT_TRUE(std::regex_match(content, want)) << content;

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(LockTest, HeldLockBlocksSecondAcquire) {
  TempDir tmp;
  std::string path = tmp.join("updater.lock");
  auto first = AcquireLock(path);
  ASSERT_THAT(first, IsOk());
  auto second = AcquireLock(path);
  EXPECT_THAT(second, HasMessage("another updater instance appears to be running: " + path));
  EXPECT_TRUE(testsupport::exists(path)) << "a refused acquire leaves the holder's file alone";
}

TEST(LockTest, AgeDecidesBetweenRunningAndStale) {
  struct Case {
    const char* name;
    long offset;
    bool blocked;
  } cases[] = {
      {"just now", 0, true},
      {"1h59m ago", -(2 * 3600 - 60), true},
      {"in the future", 3600, true},
      {"exactly 2h ago", -2 * 3600, false},
      {"a day ago", -24 * 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.join("updater.lock");
    leaveLock(path, c.offset);
    auto lock = AcquireLock(path);
    if (c.blocked) {
      EXPECT_THAT(lock, HasMessage("another updater instance appears to be running: " + path));
      EXPECT_EQ(testsupport::read_file(path), "pid=1\nstarted=old\n");
    } else {
      ASSERT_THAT(lock, IsOk());
      EXPECT_TRUE(testsupport::read_file(path).starts_with("pid=" + std::to_string(::getpid()) + "\n"));
    }
  }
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
