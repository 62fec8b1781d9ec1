#include "downloader/stall.h"

#include <fmt/format.h>

namespace downloader {

base::Error stalledError(const StallLimit& limit) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit.window).count();
  return base::WithDetail(
      fmt::format("transfer stalled: less than {} bytes in {} seconds", limit.bytes, seconds),
      StalledError{});
}

void StallWatch::start(base::Clock::time_point now) {
  started_ = true;
  samples_.clear();
  samples_.emplace_back(now, total_);
}

bool StallWatch::stalled(base::Clock::time_point now) {
  if (!started_ || !limit_.enabled()) return false;
  if (now - samples_.back().first >= limit_.window / 8) samples_.emplace_back(now, total_);
  const auto windowStart = now - limit_.window;
  // Drop the samples that a newer one at least a window old makes useless.
  while (samples_.size() > 1 && samples_[1].first <= windowStart) samples_.pop_front();
  if (samples_.front().first > windowStart) return false;  // less than a window watched
  return total_ - samples_.front().second < limit_.bytes;
}

}  // namespace downloader
