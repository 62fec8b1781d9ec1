#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "base/io.h"
#include "base/strings.h"
#include "downloader/downloader.h"
#include "downloader/file_writer.h"
#include "downloader/partial.h"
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

// Streams the body of one attempt into the download's body file and into the digest,
// counting it for the progress display, in one pass (for a large body the hashing and
// writing run beside the transfer, see HashingWriter). A 206 answer to a request for the
// rest continues the bytes kept from an earlier attempt, which are hashed again from the
// file first; any other 2xx answer starts the file over.
class FileSink final : public BodySink {
 public:
  FileSink(PartialBody& body, std::string url, const models::FileSpec& file, DownloadProgress progress,
           std::shared_ptr<progress::Reporter> reporter, int64_t unsizedLimit)
      : body_(body),
        url_(std::move(url)),
        file_(file),
        progress_(std::move(progress)),
        reporter_(std::move(reporter)),
        unsizedLimit_(unsizedLimit) {}

  base::Result<void> begin(const Response& response) override {
    begun_ = true;
    int64_t from = 0;
    int64_t total = response.contentLength;
    if (response.statusCode == 206) {
      from = body_.kept();
      total = body_.total();
      if (auto valid = checkResume(response); !valid) {
        body_.discard();
        return valid;
      }
    } else {
      // Only a local failure can stop a fresh start.
      if (auto restarted = body_.restart(response, url_, total); !restarted)
        return base::Fail(base::AsPermanent(restarted.error()));
    }
    TRY(openBody());
    if (from > 0) {
      if (auto hashed = body_.hashKept(hash_); !hashed) return base::Fail(base::AsPermanent(hashed.error()));
      written_ = from;
    }
    if (progress_.Total <= 0 && total > 0) progress_.Total = progress_.Completed + total;
    int64_t expected = file_.Size;
    if (expected <= 0 && total > 0) expected = total;
    limit_ = (file_.Size > 0 ? file_.Size : unsizedLimit_) + 1;
    reader_.emplace(progress_, expected, reporter_);
    reader_->Resume(from);
    if (expected > 0 && expected - from <= kInlineBodyLimit) return {};
    try {
      writer_.emplace(fd_, body_.path(), hash_, written_);
    } catch (const std::exception& e) {  // no thread or memory to be had
      return base::Fail(base::AsPermanent(base::Errorf("write {}: {}", body_.path(), e.what())));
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

  // True once a 2xx answer began to arrive and nothing on this side failed since: a broken
  // transfer then leaves bytes worth keeping.
  bool broke() const { return begun_ && !writeError_; }

  // The transfer broke: writes what is still queued and returns the bytes now in the file.
  base::Result<int64_t> settle() {
    if (writer_) TRY(writer_->finish());
    return written_;
  }

  // Checks size and digest, then gives the file its mode and name, flushed first when the
  // placement asks for it and otherwise with its write-back started.
  base::Result<std::string> install(const std::string& target, const Placement& placement) {
    if (fd_ < 0) {  // begin() was never reached: nothing to install
      body_.discard();
      TRY(openBody());
    }
    if (writer_) TRY(writer_->finish());
    if (writeError_) return base::Fail(*writeError_);
    if (file_.Size > 0 && written_ != file_.Size)
      return base::Fail(base::Errorf("size mismatch: got {}, want {}", written_, file_.Size));
    if (file_.Size <= 0 && written_ > unsizedLimit_)
      return base::Fail(base::AsPermanent(base::Errorf("response exceeds {} bytes", unsizedLimit_)));
    TRY(security::VerifySHA256Hex(hash_.HexDigest(), file_.SHA256));
    if (placement.durability == Durability::Flush) {
      if (::fsync(fd_) != 0)
        return base::Fail(base::AsPermanent(base::FromErrno(errno, "sync", body_.path())));
    } else if (written_ > kInlineBodyLimit) {
      // The caller's barrier finds a large file's data on its way; a failure shows there.
      // Small files are left to the barrier, which writes them back together.
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (auto placed = body_.install(target); !placed) return base::Fail(base::AsPermanent(placed.error()));
    return target;
  }

  // Installs the bytes an earlier run left complete, after checking them like a body.
  base::Result<std::string> installKept(const std::string& target, const Placement& placement) {
    TRY(openBody());
    if (auto hashed = body_.hashKept(hash_); !hashed) return base::Fail(base::AsPermanent(hashed.error()));
    written_ = body_.kept();
    return install(target, placement);
  }

 private:
  base::Result<void> openBody() {
    auto fd = body_.fd();
    if (!fd) return base::Fail(base::AsPermanent(fd.error()));
    fd_ = *fd;
    return {};
  }

  // A 206 answer continues the kept bytes only when they were asked for, the range is
  // exactly the rest, and the answer names the same version of the file.
  base::Result<void> checkResume(const Response& response) const {
    if (!body_.resumable())
      return base::Fail(base::NewError("partial answer (206) to a request for the whole file"));
    TRY(checkContentRange(response, body_.kept(), body_.total()));
    const std::string answered = rangeValidator(response);
    const bool sameKind =
        !answered.empty() && (answered.front() == '"') == (body_.validator().front() == '"');
    if (sameKind && answered != body_.validator())
      return base::Fail(base::Errorf("partial answer for {}, want {}", base::Quote(answered),
                                     base::Quote(body_.validator())));
    return {};
  }

  // Hashes and writes the bytes at the end of the file.
  base::Result<void> writeInline(const char* data, size_t size) {
    hash_.Update(data, size);
    if (auto written = base::PWriteAll(fd_, std::string_view(data, size), written_, body_.path()); !written)
      return base::Fail(base::AsPermanent(written.error()));
    return {};
  }

  PartialBody& body_;
  std::string url_;
  const models::FileSpec& file_;
  DownloadProgress progress_;
  std::shared_ptr<progress::Reporter> reporter_;
  std::optional<ProgressReader> reader_;
  security::SHA256 hash_;
  std::optional<HashingWriter> writer_;    // large bodies only
  std::optional<base::Error> writeError_;  // of writing a small body
  int fd_ = -1;
  bool begun_ = false;
  int64_t unsizedLimit_;
  int64_t limit_ = 0;    // bytes kept at most: one more than the file may have
  int64_t written_ = 0;  // bytes in the file, kept ones included
};

}  // namespace

base::Result<std::string> Client::downloadOne(const base::Context& ctx, const models::Endpoint& endpoint,
                                              const std::string& destDir, const models::FileSpec& file,
                                              DownloadProgress progress, const Placement& placement,
                                              PartialBody* partial) const {
  base::Duration limit = options_.downloadTimeout;
  base::Context attemptCtx = base::Context::WithTimeout(ctx, limit);
  base::CancelOnExit release(attemptCtx);

  auto name = finalName(file.Name);
  if (!name) return base::Fail(base::AsPermanent(name.error()));
  const std::string target = joinPath(destDir, *name);
  std::optional<PartialBody> ownBody;
  if (!partial) partial = &ownBody.emplace("", destDir, file, placement);
  PartialBody& body = *partial;
  const int64_t unsizedLimit = options_.maxUnsizedFileBytes;

  if (body.complete()) {
    FileSink kept(body, endpoint.URL, file, progress, reporter_, unsizedLimit);
    auto installed = kept.installKept(target, placement);
    if (installed || base::IsPermanent(installed.error())) return installed;
    body.discard();  // not the file after all: fetch it
  }

  auto request = newRequest(endpoint.URL);
  if (!request) return base::Fail(base::AsPermanent(request.error()));
  if (auto applied = applyHeaders(*request, endpoint); !applied)
    return base::Fail(base::AsPermanent(applied.error()));
  request->stall = stallLimit(endpoint);
  if (body.resumable()) {
    request->setHeader("Range", fmt::format("bytes={}-", body.kept()));
    request->setHeader("If-Range", body.validator());
  }
  auto client = httpClient(endpointTimeout(endpoint), base::Duration::zero());
  if (!client) return base::Fail(base::AsPermanent(client.error()));

  FileSink sink(body, endpoint.URL, file, std::move(progress), reporter_, unsizedLimit);
  auto response = (*client)->Do(attemptCtx, *request, sink, *clock_);
  if (!response) {
    // A transfer that broke keeps what arrived for the next attempt.
    if (sink.broke()) {
      auto settled = sink.settle();
      if (settled)
        body.keep(*settled);
      else
        body.discard();
    }
    return base::Fail(response.error());
  }
  if (!response->ok()) {
    if (response->statusCode == 416) body.discard();  // the kept bytes are not a prefix of it
    return base::Fail(responseStatusError(*response));
  }
  auto installed = sink.install(target, placement);
  if (!installed) body.discard();
  return installed;
}

base::Result<std::string> Client::DownloadFileWithProgress(
    const base::Context& ctx, const std::vector<models::Endpoint>& endpoints, const std::string& destDir,
    const models::FileSpec& file, DownloadProgress progress, const Placement& placement) const {
  std::vector<models::Endpoint> ordered = orderEndpoints(endpoints);
  if (ordered.empty()) return base::Fail(base::NewError("no file URLs available"));
  TRY(security::ValidateSHA256String(file.SHA256));
  if (placement.destDir == DestDir::Make) TRY(paths::MkdirAll(destDir, 0755));
  progress = normalizeDownloadProgress(std::move(progress), file);

  // One body for every attempt: what one receives before it breaks, the next one need not
  // fetch again.
  PartialBody body(options_.partialDir, destDir, file, placement);
  std::string path;
  TRY(firstSuccessful(
      ctx, ordered,
      [&](const models::Endpoint& endpoint) -> base::Result<void> {
        DownloadProgress shown = progress;
        shown.Completed += body.kept();
        reportDownloadStart(shown);
        path = TRY(downloadOne(ctx, endpoint, destDir, file, progress, placement, &body));
        return {};
      },
      progress.Message));
  return path;
}

}  // namespace downloader
