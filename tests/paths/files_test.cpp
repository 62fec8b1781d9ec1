// The file operations: whole-file reads, exclusive creation from a stream, copies, temporary
// files, scratch directories, the lexical walk and the directory swap.
#include "paths/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "paths/paths.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace paths {
namespace {

using testsupport::ErrorIs;
using testsupport::exists;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Identifies a directory beyond its name and content: a rename keeps the inode number, a copy gets
// another. A failed stat is recorded as a test failure and gives 0.
ino_t inodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Hands out its pieces in order, then fails or ends.
class ScriptedSource : public ByteSource {
 public:
  ScriptedSource(std::deque<std::string> pieces, bool failAtEnd)
      : pieces_(std::move(pieces)), fail_(failAtEnd) {}
  // Each call hands out one piece, so {"hello ", "world"} gives 6, then 5, then 0. A count of 0
  // means the end of the stream, and with fail_ set an error comes in its place, after the pieces
  // have been delivered.
  base::Result<size_t> Read(std::span<char> buffer) override {
    if (pieces_.empty()) {
      if (fail_) return base::Fail(base::NewError("stream broke"));
      return size_t{0};
    }
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    std::copy(piece.begin(), piece.end(), buffer.begin());
    return piece.size();
  }

 private:
  std::deque<std::string> pieces_;
  bool fail_;
};

class WriteNewFileTest : public ::testing::Test {
 protected:
  // Fixes the umask so that the expected modes do not depend on who runs the tests. It belongs to
  // the whole process, so TearDown puts the old one back for the tests that follow.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }
  TempDir tmp_;

 private:
  mode_t oldMask_ = 0;
};

TEST_F(WriteNewFileTest, WritesTheWholeStreamWithTheMode) {
  // Two pieces, so the writer has to keep reading until the count is 0. Mode 0640 has none of the
  // bits in mask 022 and comes out unchanged.
  ScriptedSource source({"hello ", "world"}, false);

  ASSERT_THAT(WriteNewFile(tmp_.join("f"), source, 0640), IsOk());
  EXPECT_EQ(testsupport::read_file(tmp_.join("f")), "hello world");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.join("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WriteNewFileTest, LeavesExistingThingsAlone) {
  std::string existing = tmp_.join("existing");
  testsupport::write_file(existing, "keep me");
  std::string link = tmp_.join("link");
  // The link points at a name that does not exist. An open that followed it would create "target",
  // so the path must be refused as a link and the target must still be missing afterwards.
  ASSERT_EQ(::symlink(tmp_.join("target").c_str(), link.c_str()), 0);

  for (const std::string& path : {existing, link}) {
    SCOPED_TRACE(path);
    ScriptedSource source({"new"}, false);
    auto result = WriteNewFile(path, source, 0644);
    EXPECT_THAT(result, HasMessage("open " + path + ": File exists"));
    EXPECT_THAT(result, ErrorIs(std::errc::file_exists));
  }
  EXPECT_EQ(testsupport::read_file(existing), "keep me");
  EXPECT_FALSE(testsupport::exists(tmp_.join("target")));
}

TEST_F(WriteNewFileTest, DeletesThePartialFileWhenTheStreamFails) {
  // Two pieces arrive before the error, so there is content to clean up. The stream's own error is
  // passed on without a prefix.
  ScriptedSource source({"partial ", "data"}, true);

  auto result = WriteNewFile(tmp_.join("f"), source, 0644);

  EXPECT_THAT(result, HasMessage("stream broke"));
  EXPECT_FALSE(testsupport::exists(tmp_.join("f")));
}

class SwapDirectoryTest : public ::testing::Test {
 protected:
  // Ensure() makes the directory tree that the tests then alter, including the versions and backup
  // directories that some of them remove. The staged version always starts with a launcher.jar
  // holding "new".
  void SetUp() override {
    layout = NewLayout(dir.join("data"));
    ASSERT_THAT(layout.Ensure(), IsOk());
    write_file(staging + "/launcher.jar", "new");
  }

  // Must stay the first member: the paths below are initialised from it, and it is destroyed after
  // them.
  TempDir dir;
  Layout layout;
  std::string staging = dir.join("data/updater/tmp/launcher-staging/000000000001-v");
  std::string version = dir.join("data/launcher/versions/000000000001-v");
  std::string backup = dir.join("data/updater/backup/launcher-000000000001-v");
};

TEST_F(SwapDirectoryTest, ReplacesPreviousAndDropsBackup) {
  // The previous version has a file that the new one lacks, which would survive a merge but not a
  // replacement. The stale backup checks that leftovers under that name do not block the swap.
  write_file(version + "/launcher.jar", "old");
  write_file(version + "/old-only.txt", "old");
  write_file(backup + "/stale.txt", "left by an earlier run");

  auto result = SwapDirectory(staging, version, backup);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(read_file(version + "/launcher.jar"), "new");
  EXPECT_FALSE(exists(version + "/old-only.txt"));
  EXPECT_FALSE(exists(staging));
  EXPECT_FALSE(exists(backup));
}

// Records the directories that SyncDir flushes, failing those named in fail with EIO.
struct SyncRecorder {
  std::vector<std::string> synced;
  std::vector<std::string> fail;
  // Runs after the directory is recorded and before its result is returned, so a test can look at
  // the disk at the moment of each flush.
  std::function<void()> onSync;
  SyncRecorder() {
    // The hook returns an errno value, 0 for success; EIO shows up in messages as "Input/output
    // error". It captures this, so the destructor has to clear it before the recorder goes away.
    SetSyncDirHook([this](const std::string& dir) {
      synced.push_back(dir);
      if (onSync) onSync();
      return std::find(fail.begin(), fail.end(), dir) != fail.end() ? EIO : 0;
    });
  }
  ~SyncRecorder() { SetSyncDirHook({}); }
};

// The order is what makes the swap durable: if the new name reached the disk before the staged
// directories, a crash could leave a version with missing entries. The parent comes last because
// it holds the changed name.
TEST_F(SwapDirectoryTest, EveryStagedDirectoryIsFlushedBeforeTheSwapAndTheParentAfter) {
  write_file(staging + "/lib/server/libjvm.so", "so");
  write_file(version + "/launcher.jar", "old");
  SyncRecorder syncs;
  std::vector<std::string> contentAtSync;
  // Reads through the final path at every flush. Three times "old" and then "new" places the swap
  // between the third flush and the fourth.
  syncs.onSync = [&] { contentAtSync.push_back(read_file(version + "/launcher.jar")); };

  ASSERT_THAT(SwapDirectory(staging, version, backup), IsOk());
  EXPECT_EQ(syncs.synced, (std::vector<std::string>{staging, staging + "/lib", staging + "/lib/server",
                                                    layout.VersionsDir}));
  EXPECT_EQ(contentAtSync, (std::vector<std::string>{"old", "old", "old", "new"}));

  // A failed flush after the swap: the new directory is in place, its durability in doubt.
  write_file(staging + "/launcher.jar", "newer");
  // Only the flush that follows the swap fails, so the call reports an error although the new
  // content is already visible.
  syncs.fail = {layout.VersionsDir};
  auto result = SwapDirectory(staging, version, backup);
  EXPECT_THAT(result,
              HasMessage(version + " was replaced, but sync " + layout.VersionsDir + ": Input/output error"));
  ASSERT_FALSE(result);
  // The error type lets a caller tell "replaced but perhaps not durable" from a swap that did not
  // happen, without matching on the text.
  EXPECT_NE(base::Find<ReplacedNotDurable>(result.error()), nullptr);
  EXPECT_EQ(read_file(version + "/launcher.jar"), "newer");

  // A tree its stager made durable already: only the parent is flushed, after the swap.
  write_file(staging + "/lib/server/libjvm.so", "so");
  syncs.fail.clear();
  // The list still holds the flushes of the two earlier swaps.
  syncs.synced.clear();
  ASSERT_THAT(SwapDirectory(staging, version, backup, /*stagedDurable=*/true), IsOk());
  EXPECT_EQ(syncs.synced, std::vector<std::string>{layout.VersionsDir});
  EXPECT_EQ(read_file(version + "/lib/server/libjvm.so"), "so");
}

TEST_F(SwapDirectoryTest, AnExistingTargetIsExchangedInOneStepWithoutABackup) {
  write_file(version + "/launcher.jar", "old");
  // Where no backup can be made, only a one-step exchange can succeed.
  ASSERT_EQ(::rmdir(layout.BackupDir.c_str()), 0);
  // A plain file under the backup directory's name makes any attempt to create or move something
  // beneath it fail. The rmdir before it works only because the directory is still empty.
  write_file(layout.BackupDir, "not a directory");

  ASSERT_THAT(SwapDirectory(staging, version, backup), IsOk());
  EXPECT_EQ(read_file(version + "/launcher.jar"), "new");
  EXPECT_FALSE(exists(staging)) << "the old content went with the staged name";
}

// The same contract as for the directory swap: once the rename is done the new content stands, and
// a failed flush of the parent is reported as ReplacedNotDurable instead of being undone.
TEST(WriteFileAtomicTest, AFailedDirectoryFlushAfterTheRenameSaysTheFileWasReplaced) {
  TempDir dir;
  const std::string path = dir.join("state.json");
  write_file(path, "old");
  SyncRecorder syncs;
  syncs.fail = {dir.path()};

  auto result = WriteFileAtomic(path, "new", 0644);
  EXPECT_THAT(result, HasMessage(path + " was replaced, but sync " + dir.path() + ": Input/output error"));
  ASSERT_FALSE(result);
  EXPECT_NE(base::Find<ReplacedNotDurable>(result.error()), nullptr);
  EXPECT_EQ(read_file(path), "new");

  syncs.fail.clear();
  ASSERT_THAT(WriteFileAtomic(path, "newer", 0644), IsOk());
  // Looks only at the last flush, since the recorder still holds the one from the failed call.
  EXPECT_EQ(syncs.synced.back(), dir.path());
}

// The swap makes the missing parent of the target by itself, so callers need not run Ensure()
// again.
TEST_F(SwapDirectoryTest, CreatesMissingVersionsDirectory) {
  ASSERT_EQ(::rmdir(layout.VersionsDir.c_str()), 0);
  auto result = SwapDirectory(staging, version, backup);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(read_file(version + "/launcher.jar"), "new");
}

TEST_F(SwapDirectoryTest, FailedFinalRenamePutsPreviousBack) {
  write_file(version + "/launcher.jar", "old");
  const ino_t previous = inodeOf(version);
  // A staged path that does not exist makes the final rename fail with ENOENT while a previous
  // version is in place. The real staged directory stays where it was, which the last check
  // confirms.
  const std::string missingStaging = staging + "-gone";

  auto result = SwapDirectory(missingStaging, version, backup);
  EXPECT_THAT(result, HasMessage("rename " + missingStaging + " " + version + ": No such file or directory"));
  // The very directory that was moved aside is back under its own name.
  EXPECT_EQ(inodeOf(version), previous);
  EXPECT_EQ(read_file(version + "/launcher.jar"), "old");
  EXPECT_FALSE(exists(backup));
  EXPECT_TRUE(exists(staging));
}

// With no previous version there is nothing to put back, and the failure must leave neither an
// empty target nor a backup.
TEST_F(SwapDirectoryTest, FailedRenameWithoutPreviousCreatesNothing) {
  auto result = SwapDirectory(staging + "-gone", version, backup);
  EXPECT_THAT(result, ErrorIs(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(exists(version));
  EXPECT_FALSE(exists(backup));
}

TEST_F(SwapDirectoryTest, BrokenLinkInTheWayIsReplaced) {
  // A symbolic link that points at itself cannot be followed, yet it is in the way.
  ASSERT_EQ(::symlink(version.c_str(), version.c_str()), 0);
  // The link cannot be resolved, so a check that follows links would report nothing at the target
  // and miss what stands in the way.
  auto result = SwapDirectory(staging, version, backup);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(read_file(version + "/launcher.jar"), "new");
  EXPECT_FALSE(exists(backup));
  struct stat st{};
  // lstat looks at the name itself, so it would also see a moved link that exists() might miss
  // because it leads nowhere.
  EXPECT_EQ(::lstat(backup.c_str(), &st), -1);
}

TEST_F(SwapDirectoryTest, UncreatableParentIsReturned) {
  ASSERT_EQ(::rmdir(layout.VersionsDir.c_str()), 0);
  write_file(layout.VersionsDir, "not a directory");
  // The parent cannot be made, so the call fails before the staged tree is moved and the caller
  // can try again with it.
  auto result = SwapDirectory(staging, version, backup);
  EXPECT_THAT(result, HasMessage("mkdir " + layout.VersionsDir + ": Not a directory"));
  EXPECT_TRUE(exists(staging + "/launcher.jar"));
}

TEST(CopyToNewFileTest, CopiesWithModeAndFlushes) {
  TempDir root;
  std::string data;
  // A long text of changing letters, so that a lost or repeated stretch would show in the
  // comparison and not only in the length.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
  write_file(root.join("src"), data);
  // The umask can only be read by setting it, hence the set and restore. The expected mode is then
  // worked out from it: with 077 in force, 0640 becomes 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);

  auto result = CopyToNewFile(root.join("src"), root.join("dest"), 0640);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(read_file(root.join("dest")), data);
  struct stat st{};
  ASSERT_EQ(::stat(root.join("dest").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
}

// The destination is created exclusively, so an existing file or directory is an error that names
// it, and its content stays. A missing source is reported under its own name and leaves no
// destination behind.
TEST(CopyToNewFileTest, RefusesExistingDestinationAndMissingSource) {
  TempDir root;
  write_file(root.join("src"), "new");
  write_file(root.join("file"), "keep me");
  ASSERT_EQ(::mkdir(root.join("dir").c_str(), 0755), 0);
  write_file(root.join("dir/inside"), "inside");

  auto overFile = CopyToNewFile(root.join("src"), root.join("file"), 0644);
  EXPECT_THAT(overFile, HasMessage("open " + root.join("file") + ": File exists"));
  EXPECT_THAT(overFile, ErrorIs(std::errc::file_exists));
  EXPECT_EQ(read_file(root.join("file")), "keep me");

  auto overDir = CopyToNewFile(root.join("src"), root.join("dir"), 0644);
  EXPECT_THAT(overDir, HasMessage("open " + root.join("dir") + ": File exists"));
  EXPECT_EQ(read_file(root.join("dir/inside")), "inside");

  auto noSource = CopyToNewFile(root.join("missing"), root.join("dest"), 0644);
  EXPECT_THAT(noSource, HasMessage("open " + root.join("missing") + ": No such file or directory"));
  EXPECT_FALSE(exists(root.join("dest")));
}

TEST(CopyToNewFileTest, FailedReadRemovesDestination) {
  TempDir root;
  // A directory opens for reading but cannot be read.
  ASSERT_EQ(::mkdir(root.join("src").c_str(), 0755), 0);
  // Opening the source succeeds and the first read fails with EISDIR, so the failure comes midway
  // through the copy and not at its start.
  auto result = CopyToNewFile(root.join("src"), root.join("dest"), 0644);
  EXPECT_THAT(result, HasMessage("read " + root.join("src") + ": Is a directory"));
  EXPECT_FALSE(exists(root.join("dest")));
}

TEST(ReadFileTest, ReadsEveryByteOrSaysWhyNot) {
  TempDir dir;
  // The length is passed because the literal holds a NUL: 4 + 1 + 4 = 9 bytes. Without it the
  // string would end at "head".
  std::string data("head\0tail", 9);
  // 251 is prime, so the pattern never lines up with a buffer whose size is a power of two, and a
  // repeated or skipped block would show.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i % 251);
  write_file(dir.join("f"), data);
  auto read = ReadFile(dir.join("f"));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(*read, data);

  auto missing = ReadFile(dir.join("missing"));
  EXPECT_THAT(missing, HasMessage("open " + dir.join("missing") + ": No such file or directory"));
  EXPECT_THAT(missing, ErrorIs(std::errc::no_such_file_or_directory));

  // Opening a directory for reading works and only the read fails, so the message starts with
  // "read" where the missing file gives "open".
  auto directory = ReadFile(dir.path());
  EXPECT_THAT(directory, HasMessage("read " + dir.path() + ": Is a directory"));
}

TEST(CreateTempTest, MakesDistinctOwnerOnlyFilesWithThePrefix) {
  TempDir dir;
  auto a = CreateTemp(dir.path(), ".download-");
  auto b = CreateTemp(dir.path(), ".download-");
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_NE(a->path, b->path);
  for (const TempFile* t : {&*a, &*b}) {
    EXPECT_EQ(Dir(t->path), dir.path());
    EXPECT_TRUE(Base(t->path).starts_with(".download-")) << t->path;
    // The name is the prefix plus six generated characters, which is what makes the two files
    // above distinct.
    EXPECT_EQ(Base(t->path).size(), std::string(".download-").size() + 6);
    struct stat st{};
    ASSERT_EQ(::fstat(t->fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The descriptor closes on exec, so programs started later do not inherit the temporary file.
    EXPECT_NE(::fcntl(t->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }

  auto missing = CreateTemp(dir.join("missing"), ".tmp-");
  // The star stands for the generated part, as no file name was settled when the call failed.
  EXPECT_THAT(missing,
              HasMessage("createtemp " + dir.join("missing/.tmp-") + "*: No such file or directory"));
}

// Without CAP_DAC_READ_SEARCH, a descriptor opened under other credentials (and on older
// kernels any descriptor) cannot be linked by itself, only through /proc: the second case
// opens the file, then drops the capability (new credentials), then links it.
class UnnamedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  static bool dropCapability() {
    // Version 3 carries 64-bit capability sets in two 32-bit halves, hence the array of two below;
    // CAP_DAC_READ_SEARCH is bit 2 and so lies in the first.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that capset changes this one bit and writes the others
    // back as they were.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  // Runs body in a child process; true when it passed.
  static bool inChild(const std::function<bool()>& body) {
    // A dropped capability would stay dropped for the rest of the process, so the body runs in a
    // fork. The child leaves through _exit, which skips destructors and exit handlers; the copied
    // TempDir must not delete the directory that the parent still uses.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    // A child killed by a signal has no exit status, so WIFEXITED keeps a crash from being read as
    // success.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_P(UnnamedFileTest, HasNoNameUntilLinkedAndLeavesNothingOtherwise) {
  TempDir dir;
  const std::string target = dir.join("bin/java");
  ASSERT_THAT(MkdirAll(dir.join("bin")), IsOk());
  write_file(dir.join("bin/taken"), "taken");
  // Assertion failures recorded in the child would be lost to the parent, so the body folds its
  // checks into one bool that comes back as the exit status.
  ASSERT_TRUE(inChild([&] {
    auto fd = CreateUnnamed(dir.join("bin"), 0755);
    // A second unnamed file that is written and then closed without a link; the directory listing
    // below must show no trace of it.
    auto dropped = CreateUnnamed(dir.join("bin"));
    if (!fd || !dropped || ::write(fd->get(), "runtime", 7) != 7 || ::write(dropped->get(), "gone", 4) != 4)
      return false;
    dropped->reset();
    // Must come after both files are opened: it is the change of credentials between open and link
    // that rules out linking the descriptor directly.
    if (GetParam() && !dropCapability()) return false;
    const bool namelessWhileOpen = !exists(target);
    // The refused link comes first on purpose: it must leave "taken" alone, and the descriptor
    // must still be good for the link to the real target.
    const bool refused = !LinkOpenFile(fd->get(), dir.join("bin/taken")).has_value();
    const bool linked = LinkOpenFile(fd->get(), target).has_value();
    fd->reset();
    return namelessWhileOpen && refused && linked;
  }));
  EXPECT_EQ(read_file(target), "runtime");
  EXPECT_EQ(read_file(dir.join("bin/taken")), "taken");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.join("bin")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Exactly two names, so neither the dropped file nor the refused link left anything behind, not
  // even under a temporary name.
  EXPECT_EQ(names, (std::vector<std::string>{"java", "taken"}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mode given at creation carries over to the linked file, less the umask: 0755 under 022
  // stays 0755, under 077 it is 0700.
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);
}

TEST(UnnamedFileErrorsTest, NameTheDirectoryOrTheTarget) {
  TempDir dir;
  write_file(dir.join("taken"), "taken");
  EXPECT_THAT(CreateUnnamed(dir.join("missing")),
              HasMessage("open " + dir.join("missing") + ": No such file or directory"));
  // Failures to create name the directory, as the file has no name of its own; failures to link
  // name the target. One descriptor serves both link attempts, since neither gives the file a
  // name.
  auto fd = CreateUnnamed(dir.path());
  ASSERT_THAT(fd, IsOk());
  EXPECT_THAT(LinkOpenFile(fd->get(), dir.join("taken")),
              HasMessage("link " + dir.join("taken") + ": File exists"));
  EXPECT_THAT(LinkOpenFile(fd->get(), dir.join("missing/x")),
              HasMessage("link " + dir.join("missing/x") + ": No such file or directory"));
}

// Bool() runs each test twice, with false as "AsItRuns" and true as "WithoutCapability".
INSTANTIATE_TEST_SUITE_P(ByDescriptorAndThroughProc, UnnamedFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithoutCapability" : "AsItRuns"; });

TEST(ScratchDirTest, StartsEmptyAndIsGoneAfterTheScope) {
  TempDir dir;
  const std::string path = dir.join("tmp/scratch");
  write_file(path + "/left-over", "from a crashed run");
  {
    // The constructor only clears away what an earlier run left; the directory does not exist
    // until Create(). The end of the scope removes it with its contents and leaves the parent
    // "tmp".
    ScratchDir scratch(path);
    EXPECT_FALSE(exists(path));
    ASSERT_THAT(scratch.Create(), IsOk());
    EXPECT_EQ(scratch.Path(), path);
    write_file(path + "/sub/file", "x");
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(dir.join("tmp")));
}

TEST(WalkTreeTest, VisitsInByteOrderDepthFirstWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir.join("b/z"), "");
  write_file(dir.join("b/a"), "");
  write_file(dir.join("B"), "");
  write_file(dir.join("a.txt"), "");
  write_file(dir.join("elsewhere/inside"), "");
  ASSERT_EQ(::symlink(dir.join("elsewhere").c_str(), dir.join("c-link").c_str()), 0);

  std::vector<std::string> seen;
  // The walk passes full paths and does not report the root itself. The root and its slash are cut
  // off here, and a directory gets a trailing slash so the list shows what IsDir said.
  auto walked = WalkTree(dir.path(), WalkErrors::Report, [&](const WalkEntry& e) {
    EXPECT_EQ(e.Path, Join(Dir(e.Path), e.Name));
    seen.push_back(e.Path.substr(dir.path().size() + 1) + (e.IsDir ? "/" : ""));
    return WalkStep::Continue;
  });
  ASSERT_THAT(walked, IsOk());
  // Byte order puts "B" (0x42) before "a.txt" (0x61). "c-link" has no slash and nothing under it
  // although it points at a directory, whose file is visited once, under its real name.
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "a.txt", "b/", "b/a", "b/z", "c-link", "elsewhere/",
                                            "elsewhere/inside"}));

  seen.clear();
  ASSERT_THAT(WalkTree(dir.path(), WalkErrors::Report,
                       [&](const WalkEntry& e) {
                         seen.push_back(e.Name);
                         // Stop ends the whole walk and not just the directory: after "a" inside
                         // "b", neither its sibling "z" nor the later top-level entries are seen.
                         // It counts as success.
                         return e.Name == "a" ? WalkStep::Stop : WalkStep::Continue;
                       }),
              IsOk());
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "a.txt", "b", "a"}));
}

TEST(WalkTreeTest, UnreadableDirectoriesAreReportedOrSkipped) {
  TempDir dir;
  write_file(dir.join("a/file"), "");
  write_file(dir.join("b/file"), "");
  // The returned visitor keeps a reference to the caller's list, so that list has to outlive the
  // walk.
  auto visitAll = [](std::vector<std::string>& seen) {
    return [&seen](const WalkEntry& e) {
      seen.push_back(e.Name);
      return WalkStep::Continue;
    };
  };

  std::vector<std::string> seen;
  auto missing = WalkTree(dir.join("missing"), WalkErrors::Report, visitAll(seen));
  EXPECT_THAT(missing, HasMessage("open " + dir.join("missing") + ": No such file or directory"));
  // The skip rule covers the root as well: a missing root is an empty walk and no error.
  EXPECT_THAT(WalkTree(dir.join("missing"), WalkErrors::Skip, visitAll(seen)), IsOk());
  EXPECT_TRUE(seen.empty());

  // Directory permissions do not stop root; a directory that vanishes mid-walk stops anyone.
  bool removed = false;
  // A directory is handed to the visitor before it is opened, so removing it inside the call makes
  // the open that follows fail. The removed flag limits this to one time per walk and is reset for
  // the second one.
  auto vanishing = [&](WalkErrors errors) {
    seen.clear();
    return WalkTree(dir.path(), errors, [&](const WalkEntry& e) {
      seen.push_back(e.Name);
      if (e.Name == "a" && !removed) {
        RemoveAll(e.Path);
        removed = true;
      }
      return WalkStep::Continue;
    });
  };
  auto reported = vanishing(WalkErrors::Report);
  EXPECT_THAT(reported, HasMessage("open " + dir.join("a") + ": No such file or directory"));

  // Brings back the directory that the first walk deleted, so that both modes meet the same tree.
  write_file(dir.join("a/file"), "");
  removed = false;
  ASSERT_THAT(vanishing(WalkErrors::Skip), IsOk());
  // "a" is seen because the visit precedes the failed open, its content is skipped, and the walk
  // goes on: the "file" listed is the one in "b".
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "file"}));
}
}  // namespace
}  // namespace paths
