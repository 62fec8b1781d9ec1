// Stall detection: a transfer that receives too little for too long has stalled, whether it
// waits for the answer's headers or for the rest of its body.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace downloader {

// Fewer than `bytes` bytes in any `window` is a stall. A window of zero or less never
// stalls.
struct StallLimit {
  int64_t bytes = 0;
  base::Duration window{};

  bool enabled() const { return window > base::Duration::zero(); }
};

// Marks the stall error, a transient failure (the attempt is retried, then the next mirror).
struct StalledError : base::Detail {};

// "transfer stalled: less than <bytes> bytes in <seconds> seconds"
base::Error stalledError(const StallLimit& limit);

// Counts the bytes of one exchange and tells when fewer than the limit arrived over the
// last window. The window is measured from start(); looking at it more often than every
// eighth of a window keeps no more samples, so memory stays a handful of entries and the
// stall shows at most an eighth of a window late. Used by one thread.
class StallWatch {
 public:
  explicit StallWatch(StallLimit limit) : limit_(limit) {}

  // (Re)starts the watch: the first window begins at now.
  void start(base::Clock::time_point now);
  bool started() const { return started_; }
  void received(int64_t n) { total_ += n; }
  // True once a whole window since start() has passed in which fewer than the limit's bytes
  // arrived.
  bool stalled(base::Clock::time_point now);

 private:
  StallLimit limit_;
  bool started_ = false;
  int64_t total_ = 0;
  // (moment, bytes received by then), oldest first; the front is the newest sample at least
  // one window old once there is one.
  std::deque<std::pair<base::Clock::time_point, int64_t>> samples_;
};

}  // namespace downloader
