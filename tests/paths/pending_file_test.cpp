// Owned descriptors and pending files: a file takes its final name only when committed, and
// a pending file dropped before that leaves nothing behind (or, kept, exactly its name).
#include "paths/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "paths/files.h"
#include "paths/paths.h"
#include "paths/unique_fd.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace paths {
namespace {

using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Sorted because the iteration order is unspecified, which lets callers compare whole vectors. A
// missing directory throws instead of giving an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// F_GETFD changes nothing and fails on a closed descriptor. Numbers are reused, so the answer is
// only meaningful before anything else in the process opens a file.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The mask can only be read by setting it, so it is 0 for a moment between the two calls. A file
// created by another thread in that moment would get no masking.
mode_t umaskNow() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(UniqueFdTest, ClosesOnceWhenItGoesAndHandsOverOnMoveOrRelease) {
  TempDir dir;
  write_file(dir.join("f"), "x");
  int raw = -1;
  {
    UniqueFd fd = *Open(dir.join("f"), O_RDONLY);
    raw = fd.get();
    // The descriptor must not leak into programs the process starts, so Open has to set
    // close-on-exec although the caller passes only O_RDONLY.
    EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
    // After the move only the new owner holds the descriptor. If both held it, the end of the
    // scope would close the same number twice.
    UniqueFd moved = std::move(fd);
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  UniqueFd kept = *Open(dir.join("f"), O_RDONLY);
  // release gives up ownership without closing, so the raw number stays open. reset(raw) takes it
  // back, and the reset without an argument closes it.
  raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(isOpen(raw));
  kept.reset(raw);
  kept.reset();
  EXPECT_FALSE(isOpen(raw));
  EXPECT_THAT(kept.Close("f"), IsOk());  // holding none

  EXPECT_THAT(Open(dir.join("missing"), O_RDONLY),
              HasMessage("open " + dir.join("missing") + ": No such file or directory"));
}

TEST(UniqueFdTest, CloseReportsTheFailureAndReleasesTheDescriptor) {
  TempDir dir;
  write_file(dir.join("f"), "x");
  UniqueFd fd = *Open(dir.join("f"), O_RDONLY);
  ASSERT_EQ(::close(fd.get()), 0);  // closed behind its back: the kernel refuses the second close
  EXPECT_THAT(fd.Close("/the/file"), HasMessage("close /the/file: Bad file descriptor"));
  // The descriptor is given up even when close fails. Keeping it would let the destructor close
  // the number again, which by then could belong to another file.
  EXPECT_FALSE(fd);
}

// One case per way of making the file: where it lives before its commit and what commit does.
struct Made {
  // Used as the trace text, so a failure inside the loops tells which way of creation was running.
  const char* name;
  Naming naming;
  bool unnamed;  // what the file system gives (the test directory is on a disk with O_TMPFILE)
};
constexpr Made kMade[] = {{"PreferUnnamed", Naming::PreferUnnamed, true},
                          {"Temporary", Naming::Temporary, false}};

TEST(PendingFileTest, HasItsNameOnlyAfterCommitAndWithItsMode) {
  for (const Made& made : kMade) {
    SCOPED_TRACE(made.name);
    TempDir dir;
    auto file = PendingFile::Create(dir.path(), ".pending-", 0750, made.naming);
    ASSERT_THAT(file, IsOk());
    // Fatal, because the branches below expect different paths and directory contents for the two
    // kinds.
    ASSERT_EQ(file->IsUnnamed(), made.unnamed);
    ASSERT_THAT(file->Write("content"), IsOk());
    if (made.unnamed) {
      // An unnamed file has no directory entry, so Path returns a description for messages that
      // cannot be used to open the file.
      EXPECT_EQ(file->Path(), dir.path() + " (unnamed file)");
      EXPECT_TRUE(namesIn(dir.path()).empty());
    } else {
      EXPECT_EQ(Dir(file->Path()), dir.path());
      EXPECT_TRUE(Base(file->Path()).starts_with(".pending-")) << file->Path();
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{Base(file->Path())});
    }
    ASSERT_THAT(file->Commit(dir.join("final"), Replace::No), IsOk());
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(read_file(dir.join("final")), "content");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"final"});
    struct stat st{};
    ASSERT_EQ(::stat(dir.join("final").c_str(), &st), 0);
    // The mode given to Create is reduced by the umask, unlike one set through SetMode: 0750 stays
    // 0750 under 022 but becomes 0700 under 077.
    EXPECT_EQ(st.st_mode & 07777, 0750u & ~umaskNow());
    file = PendingFile();  // a committed file is not abandoned
    EXPECT_EQ(read_file(dir.join("final")), "content");
  }
}

TEST(PendingFileTest, RefusesATakenNameUnlessItReplacesAndLeavesNothingWhenDropped) {
  for (const Made& made : kMade) {
    SCOPED_TRACE(made.name);
    TempDir dir;
    write_file(dir.join("taken"), "old");
    {
      auto file = PendingFile::Create(dir.path(), ".pending-", 0644, made.naming);
      ASSERT_THAT(file, IsOk());
      ASSERT_THAT(file->Write("new"), IsOk());
      // The two kinds reach their final name differently: an unnamed file is linked, so its
      // message has only the target, while a temporary one is renamed and its message has both
      // names. The text is built before Commit, while Path still gives the pending name.
      const std::string expected = made.unnamed
                                       ? "link " + dir.join("taken") + ": File exists"
                                       : "rename " + file->Path() + " " + dir.join("taken") + ": File exists";
      EXPECT_THAT(file->Commit(dir.join("taken"), Replace::No), HasMessage(expected));
      EXPECT_EQ(read_file(dir.join("taken")), "old");
    }
    // The inner scope has ended, so the refused file has been dropped and its temporary name must
    // be gone too.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
  }

  TempDir dir;
  write_file(dir.join("taken"), "old");
  auto named = PendingFile::Create(dir.path(), ".pending-", 0644, Naming::Temporary);
  ASSERT_THAT(named->Write("new"), IsOk());
  // Replacing works for a named file because a rename can put it over an existing one in a single
  // step.
  ASSERT_THAT(named->Commit(dir.join("taken"), Replace::Yes), IsOk());
  EXPECT_EQ(read_file(dir.join("taken")), "new");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});

  // A file without a name cannot replace another in one step: it is refused, nothing changes.
  auto unnamed = PendingFile::Create(dir.path(), ".pending-", 0644, Naming::PreferUnnamed);
  ASSERT_TRUE(unnamed->IsUnnamed());
  EXPECT_THAT(unnamed->Commit(dir.join("taken"), Replace::Yes), ErrorIs(std::errc::invalid_argument));
  EXPECT_EQ(read_file(dir.join("taken")), "new");
}

TEST(PendingFileTest, AdoptedFileIsRemovedWhenDroppedAndStaysWhenKept) {
  TempDir dir;
  write_file(dir.join("dropped.part"), "bytes");
  write_file(dir.join("kept.part"), "bytes");
  {
    // Adopt takes over both the open descriptor and the name, so from here on dropping the object
    // deletes a file that existed before it.
    PendingFile dropped =
        PendingFile::Adopt(*Open(dir.join("dropped.part"), O_RDWR), dir.join("dropped.part"));
    PendingFile kept = PendingFile::Adopt(*Open(dir.join("kept.part"), O_RDWR), dir.join("kept.part"));
    // Truncating comes first because writing alone would leave the tail of any longer old content
    // behind the new bytes.
    ASSERT_THAT(kept.Truncate(), IsOk());
    ASSERT_THAT(kept.Write("fresh"), IsOk());
    // Keep closes the descriptor and ends the duty to delete, leaving the file under its current
    // name without a commit.
    kept.Keep();
    EXPECT_FALSE(kept.IsOpen());
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.part"});
  EXPECT_EQ(read_file(dir.join("kept.part")), "fresh");

  // A failed commit keeps the temporary name for its owner to decide: abandoning removes it.
  PendingFile part = PendingFile::Adopt(*Open(dir.join("kept.part"), O_RDWR), dir.join("kept.part"));
  EXPECT_THAT(part.Commit(dir.join("missing/final"), Replace::Yes),
              HasMessage("rename " + dir.join("kept.part") + " " + dir.join("missing/final") +
                         ": No such file or directory"));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.part"});
  part.Abandon();
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PendingFileTest, ModeIsExactAndErrorsNameTheFile) {
  TempDir dir;
  auto file = PendingFile::Create(dir.path(), ".pending-", 0600, Naming::Temporary);
  ASSERT_THAT(file, IsOk());
  // 0604 grants others read access, which a mask such as 077 would remove, so the exact result
  // shows that the umask plays no part here.
  ASSERT_THAT(file->SetMode(0604), IsOk());
  ASSERT_THAT(file->Sync(), IsOk());
  struct stat st{};
  // Read through the descriptor, so the check needs no name and works before any commit.
  ASSERT_EQ(::fstat(file->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  // Create does not make a missing directory, unlike WriteFileAtomic. The star in the message
  // stands for the part of the name that would have been generated.
  EXPECT_THAT(PendingFile::Create(dir.join("missing"), ".pending-", 0600, Naming::PreferUnnamed),
              HasMessage("createtemp " + dir.join("missing/.pending-") + "*: No such file or directory"));

  // A read-only adopted file: writing and truncating fail with its path.
  write_file(dir.join("ro"), "x");
  PendingFile readOnly = PendingFile::Adopt(*Open(dir.join("ro"), O_RDONLY), dir.join("ro"));
  EXPECT_THAT(readOnly.Write("y"), HasMessage("write " + dir.join("ro") + ": Bad file descriptor"));
  // Only the start is matched, since the system may report either a bad descriptor or an invalid
  // argument when truncating through a read-only descriptor.
  EXPECT_THAT(readOnly.Truncate(), HasMessage(testing::StartsWith("truncate " + dir.join("ro") + ": ")));
  // Without Keep, dropping the object would delete the adopted file even though both operations on
  // it failed.
  readOnly.Keep();
  EXPECT_EQ(read_file(dir.join("ro")), "x");
}

}  // namespace
}  // namespace paths
