// Acquiring the update document from the mirrors.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "config/documents.h"
#include "downloader/downloader.h"
#include "paths/paths.h"
#include "sources/root_of_trust.h"

namespace sources {

// Detail of a document whose signature file does not show it signed by the current root.
struct UnverifiedDocument : base::Detail {};

// Detail of a document of another channel than the one requested.
struct OtherChannel : base::Detail {
  std::string channel;    // the document's
  std::string requested;  // the run's
  OtherChannel(std::string c, std::string r) : channel(std::move(c)), requested(std::move(r)) {}
};

// What a run asks the mirrors for. The references must outlive the call.
struct DocumentRequest {
  const config::Config& local;  // its mirrors, requested channel and document size limit
  const std::optional<config::VerifiedUpdate>& baseline;  // none: no document on disk
  RootOfTrust& trust;                                     // follows the mirrors' rotations
  std::string connectingText;                             // the status shown while asking
};

// Asks the mirrors of the local configuration (and of the baseline) for "tovik-updater.json",
// one mirror at a time in canonical order, and returns the first document that decodes,
// validates, belongs to the requested channel and is not older than the baseline. Its exact
// bytes are cached in ConfigCacheFile.
//
// With a trusted root, each mirror is first asked for the root's rotations (a failure there
// fails the mirror), and its document counts only when "tovik-updater.json.sig" from the
// same mirror shows it signed by the current root; that signature file is cached beside the
// document. Errors: "no config endpoints available", or an AllEndpointsFailedError with one
// line per mirror.
base::Result<config::Config> FetchUpdateDocument(const base::Context& ctx, base::Logger& log,
                                                 const downloader::Client& client,
                                                 const paths::Layout& layout, const DocumentRequest& request);

}  // namespace sources
