/*
 * Moves the trusted root forward one version at a time from what a mirror publishes. Each pass
 * fetches the next root and its signature file, checks both against the current root, then makes
 * the accepted root the base of the following pass.
 */
#include "sources/root_of_trust.h"

#include <fmt/format.h>

#include "paths/files.h"
#include "sources/base_endpoints.h"

namespace sources {

namespace {

bool isNotFound(const base::Error& err) {
  const auto* status = base::Find<downloader::HttpStatusError>(err);
  return status != nullptr && status->statusCode == 404;
}

}  // namespace

base::Result<void> RootOfTrust::followRotation(const base::Context& ctx, base::Logger& log,
                                               const downloader::Client& client,
                                               const models::BaseEndpoint& mirror, int64_t limit,
                                               const std::string& text) {
  // steps_ belongs to the object, so calls for several mirrors share one limit; reaching it ends
  // the call without an error.
  while (root_ && steps_ < kMaxSteps) {
    const int64_t next = root_->Version + 1;
    const std::string path = fmt::format("root/{}.json", next);
    auto rootEndpoint = endpointFromBase(mirror, "config", path);
    auto sigEndpoint = endpointFromBase(mirror, "config", path + ".sig");
    if (!rootEndpoint || !sigEndpoint) return {};

    auto bytes = client.FetchSmallWithMessage(ctx, {*rootEndpoint}, limit, text);
    if (!bytes) {
      // A 404 for the root marks the end of the chain; a 404 for its signature below is an error.
      if (isNotFound(bytes.error())) return {};
      return base::Fail(bytes.error());
    }
    auto signature = client.FetchSmallWithMessage(ctx, {*sigEndpoint}, trust::kMaxSignatureFileBytes, text);
    if (!signature) return base::Fail(base::Wrap(fmt::format("root {}", next), signature.error()));
    // A refused root returns here, before root_ or the saved file changes.
    trust::Root accepted =
        TRY_WRAP(fmt::format("root {}", next), trust::CheckNextRoot(*root_, bytes->body, signature->body));

    root_ = std::move(accepted);
    ++steps_;
    log.Logf("trusted root updated to version {} from {}", next, rootEndpoint->ID);
    if (auto saved = paths::WriteFileAtomic(savedFile_, bytes->body, 0644); !saved)
      log.Logf("could not save trusted root: {}", saved.error());
  }
  return {};
}

}  // namespace sources
