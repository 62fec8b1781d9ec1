// Update documents on disk and from the network: one decoder that normalizes and validates,
// and the choice of the local baseline document.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "models/records.h"
#include "paths/paths.h"
#include "trust/root.h"

namespace config {

// A document that passed DecodeConfigDocument.
struct VerifiedUpdate {
  config::Config Config;
};

// The document read onto the defaults, normalized and validated. raw stays empty.
// Errors: the decoding error, or the first failing check of validateManifest.
base::Result<Config> DecodeConfigDocument(std::string_view bytes);

// The required parts of a document, checked in order: "config schema is required",
// "config channel is required", "config version is required", "config sequence is required",
// "launcher sha256 is required", "at least one runtime is required", then checkValidUntil.
base::Result<void> validateManifest(const models::Manifest& manifest);

// Empty passes. Otherwise an RFC 3339 time with zone offset (fractional seconds allowed):
// "invalid valid_until: <parse error>" when it is not one, "document expired at <text>" when
// now is after it (at the instant itself the document is still valid).
base::Result<void> checkValidUntil(std::string_view text,
                                   base::SystemTime now = std::chrono::system_clock::now());

// Whether text is a time that checkValidUntil reads, at any moment: "invalid valid_until:
// <parse error>" when it is not. The publisher holds its -valid-until to it.
base::Result<void> CheckValidUntilForm(std::string_view text);

// The best local document of the requested channel (local.Manifest.Channel): the bundled
// configuration file (local.raw) and the cached copy of the last remote document compete,
// the higher sequence wins and the bundled one wins a tie. With a trusted root the cached
// copy competes only while its cached signature file shows it signed by that root. Never
// fails: rejected candidates are logged ("%s config ignored: %v", "%s config channel %q
// ignored", "cached config ignored: %v" for a cache that exists but cannot be read or is
// not signed).
std::optional<VerifiedUpdate> LoadBaselineUpdate(base::Logger& logger, const paths::Layout& layout,
                                                 const Config& local,
                                                 const std::optional<trust::Root>& root = std::nullopt);

}  // namespace config
