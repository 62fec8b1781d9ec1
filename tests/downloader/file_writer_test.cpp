#include "downloader/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/error.h"
#include "helpers.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace downloader {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

constexpr size_t kBuffer = HashingWriter::bufferSize;

std::string randomBytes(size_t n) {
  std::mt19937_64 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

struct Pieces {
  const char* name;
  size_t total;
  std::vector<size_t> sizes;  // cycled until total bytes are written
};

// The file and the digest get exactly the bytes given, in order, whatever the pieces look
// like next to the internal buffers and however many times those are reused.
TEST(HashingWriterTest, WritesAndHashesEveryByteInOrder) {
  const Pieces cases[] = {
      {"nothing", 0, {1}},
      {"one byte", 1, {1}},
      {"exactly one buffer", kBuffer, {kBuffer}},
      {"one buffer and a byte, bytewise at the seam", kBuffer + 1, {kBuffer - 1, 1, 1}},
      {"odd pieces over many buffers and stretches",
       static_cast<size_t>(HashingWriter::writeBackStretch) + 5 * kBuffer + 12345,
       {16384, 7, kBuffer + 3, 65536 + 1}},
      {"pieces larger than all buffers together",
       HashingWriter::bufferCount * kBuffer * 3 + 17,
       {HashingWriter::bufferCount * kBuffer + 9}},
  };
  const std::string data = randomBytes(static_cast<size_t>(HashingWriter::writeBackStretch) * 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    std::string path = tmp.join("out");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    security::SHA256 hash;
    {
      HashingWriter writer(fd, path, hash);
      size_t done = 0;
      for (size_t i = 0; done < c.total; ++i) {
        size_t n = std::min(c.sizes[i % c.sizes.size()], c.total - done);
        ASSERT_TRUE(writer.write(data.data() + done, n));
        done += n;
      }
      auto finished = writer.finish();
      ASSERT_THAT(finished, IsOk());
    }
    ::close(fd);
    std::string expected = data.substr(0, c.total);
    EXPECT_EQ(hash.HexDigest(), testsupport::sha256Hex(expected));
    EXPECT_TRUE(testsupport::read_file(path) == expected);
  }
}

// A full disk: the writer stops taking bytes and reports the failure of the write.
TEST(HashingWriterTest, AFailedWriteStopsTheStreamAndIsReported) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  security::SHA256 hash;
  const std::string piece(kBuffer, 'x');
  {
    HashingWriter writer(fd, "/dev/full", hash);
    bool refused = false;
    for (size_t i = 0; i < HashingWriter::bufferCount + 2 && !refused; ++i)
      refused = !writer.write(piece.data(), piece.size());
    EXPECT_TRUE(refused) << "the writer kept taking bytes after the disk was full";
    EXPECT_FALSE(writer.write("y", 1));
    auto finished = writer.finish();
    ASSERT_THAT(finished, HasMessage("write /dev/full: No space left on device"));
    EXPECT_TRUE(base::IsPermanent(finished.error()));
  }
  ::close(fd);
}

// Dropping a writer with data still queued ends its thread without finishing the file.
TEST(HashingWriterTest, DestroyingUnfinishedEndsTheThread) {
  testsupport::TempDir tmp;
  std::string path = tmp.join("out");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  security::SHA256 hash;
  const std::string piece(kBuffer / 2 + 1, 'x');
  {
    HashingWriter writer(fd, path, hash);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.write(piece.data(), piece.size()));
  }
  struct stat st{};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // The piece still being collected is never written.
  EXPECT_LT(static_cast<size_t>(st.st_size), 20 * piece.size());
  ::close(fd);
}

}  // namespace
}  // namespace downloader
