// Writes a download to its file and through its digest on a second thread, so that hashing
// and the disk work while the network does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "security/security.h"

namespace downloader {

// HashingWriter takes the body in pieces of any size and collects them into a few large
// buffers. Its thread feeds each full buffer to the digest and writes it to the file, and
// has the kernel start putting the file on disk stretch by stretch, so the final flush finds
// little left to do. Buffers are made only when the ones there are all in use, and never
// cleared: memory stays at bufferCount * bufferSize whatever the size of the file; a slow
// disk holds the network back once all buffers are full.
class HashingWriter {
 public:
  static constexpr size_t bufferSize = size_t{1} << 20;
  static constexpr size_t bufferCount = 4;
  static constexpr int64_t writeBackStretch = int64_t{8} << 20;

  // fd and hash stay owned by the caller and must outlive the writer; path names the file
  // in errors. The bytes go to the file from `offset` on.
  HashingWriter(int fd, std::string path, security::SHA256& hash, int64_t offset = 0);
  ~HashingWriter();  // stops the thread; bytes not yet written are dropped
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Queues the bytes. False once writing has failed; finish() then tells why.
  bool write(const char* data, size_t size);
  // Writes and hashes everything queued and waits for the thread. The file is not flushed.
  base::Result<void> finish();

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    size_t used = 0;
  };

  void run() EXCLUDES(mu_);
  bool queueCurrent() EXCLUDES(mu_);  // hands the filling buffer over and takes a spare one
  base::Result<void> writeOut(const Buffer& b);
  void startWriteBack();
  void stop(bool drop) EXCLUDES(mu_);

  int fd_;
  std::string path_;
  security::SHA256& hash_;

  // The thread's own.
  int64_t offset_ = 0;         // where the next buffer goes
  int64_t writeBackFrom_ = 0;  // write-back has been started for the bytes before this

  base::Mutex mu_;
  base::CondVar queued_;                     // a full buffer is queued, or the writer is closing
  base::CondVar returned_;                   // a buffer came back, or writing failed
  std::deque<Buffer> full_ GUARDED_BY(mu_);  // written front first
  std::vector<Buffer> spare_ GUARDED_BY(mu_);
  size_t made_ GUARDED_BY(mu_) = 0;  // buffers allocated so far
  bool closing_ GUARDED_BY(mu_) = false;
  std::optional<base::Error> error_ GUARDED_BY(mu_);

  Buffer current_;  // the buffer being filled, the caller's own
  std::thread thread_;
};

}  // namespace downloader
