// The downloader's time (base/clock.h): the moment that endpoint cool-downs and the
// response-header wait are measured against, and the wait between attempts.
#pragma once

#include "base/clock.h"

namespace downloader {

using Clock = base::Clock;

}  // namespace downloader
