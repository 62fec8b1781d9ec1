// Writing everything to a descriptor, at its offset or at a given one.
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/matchers.h"

namespace base {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

// An unlinked file on the real disk, read back whole.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/io_test.XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
  }
  ~ScratchFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string contents() const {
    std::string out(4096, '\0');
    ssize_t n = ::pread(fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  int fd_ = -1;
};

TEST(PWriteAllTest, WritesAtTheOffsetAndLeavesTheFileOffset) {
  ScratchFile file;
  ASSERT_THAT(WriteAll(file.fd(), "0123456789"), IsOk());
  ASSERT_THAT(PWriteAll(file.fd(), "ab", 3), IsOk());
  ASSERT_THAT(PWriteAll(file.fd(), "xyz", 12), IsOk());  // beyond the end: a hole before it
  EXPECT_EQ(file.contents(), std::string("012ab56789\0\0xyz", 15));
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 10);
  ASSERT_THAT(WriteAll(file.fd(), "!"), IsOk());
  EXPECT_EQ(file.contents(), std::string("012ab56789!\0xyz", 15));
}

TEST(PWriteAllTest, ErrorsNameThePath) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_THAT(PWriteAll(pipeFds[1], "x", 0, "/the/pipe"), HasMessage("write /the/pipe: Illegal seek"));
  ScratchFile file;
  int readOnly = ::open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_THAT(PWriteAll(readOnly, "x", 0, "/the/file"), HasMessage("write /the/file: Bad file descriptor"));
  EXPECT_THAT(WriteAll(readOnly, "x", "/the/file"), HasMessage("write /the/file: Bad file descriptor"));
  EXPECT_THAT(PWriteAll(readOnly, "", 0, "/the/file"), IsOk());  // nothing to write, nothing tried
  ::close(readOnly);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace base
