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
    return base::WithDetail(fmt::format("remote config channel {} does not match requested channel {}",
                                        base::Quote(doc.Manifest.Channel), base::Quote(requested)),
                            OtherChannel(doc.Manifest.Channel, requested));
  if (baseline && doc.Manifest.Sequence < baseline->Config.Manifest.Sequence)
    return base::Errorf("remote config sequence {} is older than local sequence {}", doc.Manifest.Sequence,
                        baseline->Config.Manifest.Sequence);
  return std::nullopt;
}

// Keeps the bytes as served, so that the next run reads exactly what this one accepted, with
// their signature file when there is one. A pair that cannot be written whole does not
// verify and is no baseline, so the document stays as it was when its signature cannot be
// written.
void cacheDocument(base::Logger& log, const paths::Layout& layout, std::string_view document,
                   const std::optional<std::string>& signature) {
  if (signature) {
    if (auto cached = paths::WriteFileAtomic(layout.ConfigSignatureCacheFile, *signature, 0644); !cached) {
      log.Logf("could not cache config: {}", cached.error());
      return;
    }
  }
  if (auto cached = paths::WriteFileAtomic(layout.ConfigCacheFile, document, 0644); !cached)
    log.Logf("could not cache config: {}", cached.error());
}

// The document's signature file from the mirror that served it, checked against root.
base::Result<std::string> fetchValidSignature(const base::Context& ctx, const downloader::Client& client,
                                              const models::BaseEndpoint& mirror, const trust::Root& root,
                                              std::string_view document, const std::string& text) {
  auto endpoint = endpointFromBase(mirror, "config", std::string(paths::kSignatureFileName));
  if (!endpoint) return base::Fail(base::NewError("no signature address"));
  auto signature = TRY(client.FetchSmallWithMessage(ctx, {*endpoint}, trust::kMaxSignatureFileBytes, text));
  if (auto signedBy = trust::CheckSignedBy(root, document, signature.body); !signedBy)
    return base::Fail(base::WithDetail(signedBy.error().Message(), UnverifiedDocument{}, {signedBy.error()}));
  return std::move(signature.body);
}

}  // namespace

base::Result<config::Config> FetchUpdateDocument(const base::Context& ctx, base::Logger& log,
                                                 const downloader::Client& client,
                                                 const paths::Layout& layout,
                                                 const DocumentRequest& request) {
  const config::Config& local = request.local;
  const std::optional<config::VerifiedUpdate>& baseline = request.baseline;
  RootOfTrust& trust = request.trust;
  const std::string& connectingText = request.connectingText;
  // The configuration's mirrors come first so that its records win over the baseline's for
  // the same mirror (a mirror it disables stays disabled).
  models::List<models::BaseEndpoint> mirrors = local.BaseEndpoints;
  if (baseline) mirrors = MergeBaseEndpoints(mirrors, baseline->Config.BaseEndpoints);

  std::vector<std::pair<models::BaseEndpoint, models::Endpoint>> sources;
  for (const models::BaseEndpoint& mirror : sortedBaseEndpoints(mirrors))
    if (auto endpoint = endpointFromBase(mirror, "config", std::string(paths::kDocumentFileName)))
      sources.emplace_back(mirror, std::move(*endpoint));
  if (sources.empty()) return base::Fail(base::NewError("no config endpoints available"));

  std::vector<base::Error> failures;
  for (const auto& [mirror, endpoint] : sources) {
    auto unavailable = [&](const base::Error& err) {
      log.Logf("config endpoint {} unavailable: {}", endpoint.ID, err);
      failures.push_back(base::Wrap(endpoint.ID, err));
    };
    if (auto rotated = trust.followRotation(ctx, log, client, mirror, local.MaxDocumentBytes, connectingText);
        !rotated) {
      unavailable(rotated.error());
      continue;
    }

    auto fetched = client.FetchSmallWithMessage(ctx, {endpoint}, local.MaxDocumentBytes, connectingText);
    if (!fetched) {
      unavailable(fetched.error());
      continue;
    }

    std::optional<std::string> signature;
    if (const auto& root = trust.current()) {
      auto verified = fetchValidSignature(ctx, client, mirror, *root, fetched->body, connectingText);
      if (!verified) {
        log.Logf("config endpoint {} returned an unverified document: {}", endpoint.ID, verified.error());
        failures.push_back(base::WrapAs(
            fmt::format("{}: unverified config: {}", endpoint.ID, verified.error()), verified.error()));
        continue;
      }
      signature = std::move(*verified);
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
    cacheDocument(log, layout, fetched->body, signature);
    return std::move(*decoded);
  }

  base::Error lastError = failures.back();
  return base::Fail(
      downloader::AllEndpointsFailed(sources.back().second, lastError, base::Join(std::move(failures))));
}

}  // namespace sources
