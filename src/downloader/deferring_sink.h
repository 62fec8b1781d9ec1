// The sink of a transfer on the transfer loop, which keeps a small body for the caller's
// thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "downloader/http.h"

namespace downloader {

// On the transfer loop, a small answer's body is kept in memory while it arrives and handed
// to the caller's sink on the caller's thread once the transfer has ended: making, hashing
// and writing the file then run beside the loop, which is left to move the bytes of every
// transfer. A body that grows beyond kDeferLimit goes on to the sink as it arrives, from its
// first byte.
class DeferringSink final : public BodySink {
 public:
  static constexpr size_t kDeferLimit = 128 * 1024;

  explicit DeferringSink(BodySink& sink) : sink_(sink) {}

  base::Result<void> begin(const Response& response) override {
    response_ = response;
    if (response.contentLength > static_cast<int64_t>(kDeferLimit)) return sink_.begin(response_);
    deferring_ = true;
    if (response.contentLength > 0) kept_.reserve(static_cast<size_t>(response.contentLength));
    return {};
  }

  bool write(const char* data, size_t size) override {
    if (deferring_) {
      if (kept_.size() + size <= kDeferLimit) {
        kept_.append(data, size);
        return true;
      }
      auto handed = handOver();
      if (!handed || !*handed) return false;
    }
    return sink_.write(data, size);
  }

  // The sink's own failure to begin, met while the body was passed on.
  const std::optional<base::Error>& failure() const { return failure_; }

  // Gives the sink the answer and the bytes kept so far, unless it has them already. False
  // when the sink stopped taking bytes.
  base::Result<bool> handOver() {
    if (!deferring_) return true;
    deferring_ = false;
    if (auto begun = sink_.begin(response_); !begun) {
      failure_ = begun.error();
      return base::Fail(begun.error());
    }
    std::string kept = std::move(kept_);
    return kept.empty() || sink_.write(kept.data(), kept.size());
  }

 private:
  BodySink& sink_;
  Response response_;
  bool deferring_ = false;
  std::string kept_;
  std::optional<base::Error> failure_;
};

}  // namespace downloader
