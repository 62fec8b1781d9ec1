// Shared pieces of the downloader tests: endpoints, digests, the recording reporter and
// environment overrides.
#pragma once

#include <string>

#include "models/records.h"
#include "support/digest.h"
#include "support/recording_reporter.h"
#include "support/scoped.h"

namespace downloadertest {

using testsupport::RecordingReporter;
using testsupport::Shown;

inline models::Endpoint endpoint(std::string id, std::string url, int tier = 0, int priority = 0) {
  models::Endpoint e;
  e.ID = std::move(id);
  e.URL = std::move(url);
  e.Tier = tier;
  e.Priority = priority;
  return e;
}

}  // namespace downloadertest
