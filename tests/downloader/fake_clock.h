// The downloader's clock on the tests' fake time (support/fake_clock.h).
#pragma once

#include "downloader/clock.h"
#include "support/fake_clock.h"

namespace downloadertest {

class FakeClock final : public downloader::Clock, public testsupport::FakeClock {
 public:
  using testsupport::FakeClock::FakeClock;

  base::Clock::time_point now() override { return testsupport::FakeClock::now(); }
  bool waitFor(const base::Context& ctx, base::Duration d) override {
    return testsupport::FakeClock::waitFor(ctx, d);
  }
};

}  // namespace downloadertest
