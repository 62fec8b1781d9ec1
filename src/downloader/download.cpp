#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "base/strings.h"
#include "downloader/downloader.h"
#include "downloader/file_writer.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "security/security.h"

namespace downloader {

using namespace std::chrono_literals;

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return paths::Clean(name);
  return paths::Clean(dir + "/" + name);
}

// The last element of the file's Name ("artifact" when empty). Names whose last element
// would point at a directory (".", "..", "/") cannot be installed.
base::Result<std::string> finalName(const std::string& name) {
  if (name.empty()) return std::string("artifact");
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/")
    return base::Fail(base::Errorf("invalid file name {}", base::Quote(name)));
  return last;
}

// Bodies of at most this many bytes (by the document or the answer) are hashed and written
// as they arrive, on the transfer's thread: for them a second thread and its buffers would
// cost more than the overlap saves.
constexpr int64_t kInlineBodyLimit = int64_t{1} << 20;

// Streams the body of one attempt into a private temporary file in the destination
// directory and into the digest, counting it for the progress display, in one pass (for a
// large body the hashing and writing run beside the transfer, see HashingWriter). The
// temporary file is removed unless the attempt commits it.
class FileSink final : public BodySink {
 public:
  FileSink(std::string dir, const models::FileSpec& file, DownloadProgress progress,
           std::shared_ptr<progress::Reporter> reporter, int64_t unsizedLimit, const Placement& placement)
      : dir_(std::move(dir)),
        file_(file),
        progress_(std::move(progress)),
        reporter_(std::move(reporter)),
        unsizedLimit_(unsizedLimit),
        placement_(placement) {}

  ~FileSink() override {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
  }

  base::Result<void> begin(const Response& response) override {
    if (progress_.Total <= 0 && response.contentLength > 0)
      progress_.Total = progress_.Completed + response.contentLength;
    int64_t expected = file_.Size;
    if (expected <= 0 && response.contentLength > 0) expected = response.contentLength;
    limit_ = (file_.Size > 0 ? file_.Size : unsizedLimit_) + 1;
    TRY(createTemp());
    reader_.emplace(progress_, expected, reporter_);
    if (expected > 0 && expected <= kInlineBodyLimit) return {};
    try {
      writer_.emplace(fd_, path_, hash_);
    } catch (const std::exception& e) {  // no thread or memory to be had
      return base::Fail(base::AsPermanent(base::Errorf("write {}: {}", path_, e.what())));
    }
    return {};
  }

  bool write(const char* data, size_t size) override {
    size_t take = size;
    if (limit_ > 0 && static_cast<uint64_t>(limit_ - written_) < take)
      take = static_cast<size_t>(limit_ - written_);
    if (writer_) {
      if (!writer_->write(data, take)) return false;
    } else if (auto written = writeInline(data, take); !written) {
      writeError_ = written.error();
      return false;
    }
    written_ += static_cast<int64_t>(take);
    reader_->Read(static_cast<int64_t>(take));
    return take == size;
  }

  // Checks size and digest, then gives the file its mode and name, flushed first when the
  // placement asks for it and otherwise with its write-back started.
  base::Result<std::string> install(const std::string& name) {
    if (fd_ < 0) TRY(createTemp());  // begin() was never reached: nothing to install
    if (writer_) TRY(writer_->finish());
    if (writeError_) return base::Fail(*writeError_);
    if (file_.Size > 0 && written_ != file_.Size)
      return base::Fail(base::Errorf("size mismatch: got {}, want {}", written_, file_.Size));
    if (file_.Size <= 0 && written_ > unsizedLimit_)
      return base::Fail(base::AsPermanent(base::Errorf("response exceeds {} bytes", unsizedLimit_)));
    TRY(security::VerifySHA256Hex(hash_.HexDigest(), file_.SHA256));
    if (placement_.flush) {
      if (::fsync(fd_) != 0) return base::Fail(base::AsPermanent(base::FromErrno(errno, "sync", path_)));
    } else if (written_ > kInlineBodyLimit) {
      // The caller's barrier finds a large file's data on its way; a failure shows there.
      // Small files are left to the barrier, which writes them back together.
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::Fail(base::AsPermanent(base::FromErrno(errno, "close", path_)));
    std::string target = joinPath(dir_, name);
    if (placement_.replace) {
      ::remove(target.c_str());
      if (::rename(path_.c_str(), target.c_str()) != 0)
        return base::Fail(base::AsPermanent(base::FromErrno(errno, "rename", path_ + " " + target)));
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return base::Fail(base::AsPermanent(base::FromErrno(errno, "rename", path_ + " " + target)));
    }
    committed_ = true;
    return target;
  }

 private:
  // Hashes and writes the bytes at the end of the file.
  base::Result<void> writeInline(const char* data, size_t size) {
    hash_.Update(data, size);
    for (size_t done = 0; done < size;) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, written_ + static_cast<int64_t>(done));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return base::Fail(base::AsPermanent(base::FromErrno(n < 0 ? errno : EIO, "write", path_)));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  base::Result<void> createTemp() {
    auto temp = paths::CreateTemp(dir_, ".download-", placement_.mode);
    if (!temp) return base::Fail(base::AsPermanent(temp.error()));
    fd_ = temp->fd;
    path_ = std::move(temp->path);
    return {};
  }

  std::string dir_;
  const models::FileSpec& file_;
  DownloadProgress progress_;
  std::shared_ptr<progress::Reporter> reporter_;
  std::optional<ProgressReader> reader_;
  security::SHA256 hash_;
  std::optional<HashingWriter> writer_;    // large bodies only
  std::optional<base::Error> writeError_;  // of writing a small body
  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
  int64_t unsizedLimit_;
  Placement placement_;
  int64_t limit_ = 0;  // bytes kept at most: one more than the file may have
  int64_t written_ = 0;
};

}  // namespace

base::Result<std::string> Client::downloadOne(const base::Context& ctx, const models::Endpoint& endpoint,
                                              const std::string& destDir, const models::FileSpec& file,
                                              DownloadProgress progress, const Placement& placement) const {
  base::Duration limit = downloadTimeout > base::Duration::zero() ? downloadTimeout : base::Duration(1800s);
  base::Context attemptCtx = base::Context::WithTimeout(ctx, limit);
  base::CancelOnExit release(attemptCtx);

  auto name = finalName(file.Name);
  if (!name) return base::Fail(base::AsPermanent(name.error()));
  auto request = newRequest(endpoint.URL);
  if (!request) return base::Fail(base::AsPermanent(request.error()));
  if (auto applied = applyHeaders(*request, endpoint); !applied)
    return base::Fail(base::AsPermanent(applied.error()));
  auto client = httpClient(endpointTimeout(endpoint), base::Duration::zero());
  if (!client) return base::Fail(base::AsPermanent(client.error()));

  FileSink sink(destDir, file, std::move(progress), reporter,
                maxUnsizedFileBytes > 0 ? maxUnsizedFileBytes : kDefaultMaxUnsizedFileBytes, placement);
  Response response = TRY((*client)->Do(attemptCtx, *request, sink, timeSource()));
  if (!response.ok()) return base::Fail(responseStatusError(response));
  return sink.install(*name);
}

base::Result<std::string> Client::DownloadFileWithProgress(
    const base::Context& ctx, const std::vector<models::Endpoint>& endpoints, const std::string& destDir,
    const models::FileSpec& file, DownloadProgress progress, const Placement& placement) const {
  std::vector<models::Endpoint> ordered = orderEndpoints(endpoints);
  if (ordered.empty()) return base::Fail(base::NewError("no file URLs available"));
  TRY(security::ValidateSHA256String(file.SHA256));
  TRY(paths::MkdirAll(destDir, 0755));
  progress = normalizeDownloadProgress(std::move(progress), file);

  std::string path;
  TRY(firstSuccessful(
      ctx, ordered,
      [&](const models::Endpoint& endpoint) -> base::Result<void> {
        reportDownloadStart(progress);
        path = TRY(downloadOne(ctx, endpoint, destDir, file, progress, placement));
        return {};
      },
      progress.Message));
  return path;
}

}  // namespace downloader
