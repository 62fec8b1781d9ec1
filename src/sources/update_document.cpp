// Acquiring the update document: mirrors are asked one at a time and the first acceptable
// document wins; documents from different mirrors are never compared with each other.
#include "sources/update_document.h"

#include <utility>
#include <vector>

#include "base/strings.h"
#include "downloader/errors.h"
#include "paths/files.h"
#include "sources/base_endpoints.h"

namespace sources {

namespace {

// Why an endpoint's document is refused although it decoded: another channel, or older than
// the baseline (an equal sequence is accepted).
std::optional<base::Error> refusal(const config::Config& doc, const config::Config& local,
                                   const std::optional<config::VerifiedUpdate>& baseline) {
  const std::string& requested = local.Manifest.Channel;
  if (doc.Manifest.Channel != requested)
    return base::Errorf("remote config channel {} does not match requested channel {}",
                        base::Quote(doc.Manifest.Channel), base::Quote(requested));
  if (baseline && doc.Manifest.Sequence < baseline->Config.Manifest.Sequence)
    return base::Errorf("remote config sequence {} is older than local sequence {}", doc.Manifest.Sequence,
                        baseline->Config.Manifest.Sequence);
  return std::nullopt;
}

}  // namespace

base::Result<config::Config> FetchUpdateDocument(const base::Context& ctx, base::Logger& log,
                                                 const downloader::Client& client,
                                                 const paths::Layout& layout, const config::Config& local,
                                                 const std::optional<config::VerifiedUpdate>& baseline,
                                                 const std::string& connectingText) {
  // The configuration's mirrors come first so that its records win over the baseline's for
  // the same mirror (a mirror it disables stays disabled).
  models::List<models::BaseEndpoint> mirrors = local.BaseEndpoints;
  if (baseline) mirrors = MergeBaseEndpoints(mirrors, baseline->Config.BaseEndpoints);

  models::List<models::Endpoint> endpoints = buildEndpointsFromBases(mirrors, "config", "tovik-updater.json");
  if (endpoints.empty()) return base::Fail(base::NewError("no config endpoints available"));

  std::vector<base::Error> failures;
  for (const models::Endpoint& endpoint : endpoints) {
    auto fetched = client.FetchSmallWithMessage(ctx, {endpoint}, local.MaxDocumentBytes, connectingText);
    if (!fetched) {
      log.Logf("config endpoint {} unavailable: {}", endpoint.ID, fetched.error());
      failures.push_back(base::Wrap(endpoint.ID, fetched.error()));
      continue;
    }

    auto decoded = config::DecodeConfigDocument(fetched->body);
    if (!decoded) {
      log.Logf("config endpoint {} returned an invalid document: {}", endpoint.ID, decoded.error());
      failures.push_back(
          base::WrapAs(fmt::format("{}: invalid config: {}", endpoint.ID, decoded.error()), decoded.error()));
      continue;
    }

    if (auto refused = refusal(*decoded, local, baseline)) {
      log.Logf("config endpoint {} rejected: {}", endpoint.ID, *refused);
      failures.push_back(base::Wrap(endpoint.ID, *refused));
      continue;
    }

    log.Logf("config loaded from {}", endpoint.ID);
    // The bytes as served, so that the next run reads exactly what this one accepted.
    if (auto cached = paths::WriteFileAtomic(layout.ConfigCacheFile, fetched->body, 0644); !cached)
      log.Logf("could not cache config: {}", cached.error());
    return std::move(*decoded);
  }

  base::Error lastError = failures.back();
  return base::Fail(
      downloader::AllEndpointsFailed(endpoints.back(), lastError, base::Join(std::move(failures))));
}

}  // namespace sources
