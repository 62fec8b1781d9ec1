#include "downloader/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "base/io.h"

namespace downloader {

HashingWriter::HashingWriter(int fd, std::string path, security::SHA256& hash, int64_t offset)
    : fd_(fd), path_(std::move(path)), hash_(hash), offset_(offset), writeBackFrom_(offset) {
  current_ = Buffer{std::make_unique_for_overwrite<char[]>(bufferSize), 0};
  made_ = 1;  // the thread is not running yet
  thread_ = std::thread([this] { run(); });
}

HashingWriter::~HashingWriter() { stop(true); }

void HashingWriter::stop(bool drop) {
  if (!thread_.joinable()) return;
  {
    base::MutexLock lock(mu_);
    closing_ = true;
    if (drop) full_.clear();
  }
  queued_.NotifyOne();
  thread_.join();
}

bool HashingWriter::write(const char* data, size_t size) {
  while (size > 0) {
    if (!current_.data && !queueCurrent()) return false;
    size_t take = std::min(size, bufferSize - current_.used);
    std::memcpy(current_.data.get() + current_.used, data, take);
    current_.used += take;
    data += take;
    size -= take;
    if (current_.used == bufferSize && !queueCurrent()) return false;
  }
  return true;
}

bool HashingWriter::queueCurrent() {
  base::MutexLock lock(mu_);
  if (current_.data) {
    full_.push_back(std::move(current_));
    queued_.NotifyOne();
  }
  current_ = {};
  if (spare_.empty() && made_ < bufferCount && !error_) {
    std::unique_ptr<char[]> data(new (std::nothrow) char[bufferSize]);
    if (data) {
      ++made_;
      current_ = Buffer{std::move(data), 0};
      return true;
    }
    // Out of memory: the buffers there are will do.
  }
  while (!error_ && spare_.empty()) returned_.Wait(lock);
  if (error_) return false;
  current_ = std::move(spare_.back());
  spare_.pop_back();
  current_.used = 0;
  return true;
}

base::Result<void> HashingWriter::finish() {
  {
    base::MutexLock lock(mu_);
    if (current_.data && current_.used > 0) full_.push_back(std::move(current_));
    current_ = {};
  }
  stop(false);
  base::MutexLock lock(mu_);
  if (error_) return base::Fail(*error_);
  return {};
}

void HashingWriter::run() {
  while (true) {
    Buffer b;
    {
      base::MutexLock lock(mu_);
      while (!closing_ && full_.empty()) queued_.Wait(lock);
      if (full_.empty()) return;
      b = std::move(full_.front());
      full_.pop_front();
    }
    auto written = writeOut(b);
    base::MutexLock lock(mu_);
    b.used = 0;
    spare_.push_back(std::move(b));
    if (!written) {
      error_ = written.error();
      full_.clear();
      returned_.NotifyAll();
      return;
    }
    returned_.NotifyOne();
  }
}

base::Result<void> HashingWriter::writeOut(const Buffer& b) {
  hash_.Update(b.data.get(), b.used);
  if (auto written = base::PWriteAll(fd_, std::string_view(b.data.get(), b.used), offset_, path_); !written)
    return base::Fail(base::AsPermanent(written.error()));
  offset_ += static_cast<int64_t>(b.used);
  if (offset_ - writeBackFrom_ >= writeBackStretch) startWriteBack();
  return {};
}

// Starts write-back of the bytes written since the last call without waiting for it: the
// disk works through the file while the download goes on, and the final fsync only waits
// for the tail. A failure here shows again at that fsync, which reports it; a file that
// cannot do this simply gets no head start.
void HashingWriter::startWriteBack() {
  ::sync_file_range(fd_, writeBackFrom_, offset_ - writeBackFrom_, SYNC_FILE_RANGE_WRITE);
  writeBackFrom_ = offset_;
}

}  // namespace downloader
