/*
 * Maps an archive type name to the zip or the tar.gz reader and fills in default limits. A
 * supported type ends in the reader's overload that takes a link handler, given either the
 * caller's or an empty one.
 */
#include "archive/archive.h"
#include "base/strings.h"

namespace archive {

// Applying this twice changes nothing, because the defaults are positive; ExtractTarGz calls it
// itself, so the dispatchers pass the options on as they came.
Options Options::withDefaults() const {
  Options out = *this;
  if (out.MaxFiles <= 0) out.MaxFiles = kDefaultMaxFiles;
  if (out.MaxTotalBytes <= 0) out.MaxTotalBytes = kDefaultMaxTotalBytes;
  return out;
}

base::Result<void> Extract(const std::string& archivePath, std::string_view type, const std::string& destDir,
                           Options options) {
  if (type == "zip") return ExtractZip(archivePath, destDir, options);
  if (type == "tar.gz") return ExtractTarGz(archivePath, destDir, options);
  if (type.empty() || type == "none") return base::Fail(base::NewError("archive type is required"));
  return base::Fail(base::Errorf("unsupported archive type {}", base::Quote(type)));
}

base::Result<void> ExtractWithLinks(const std::string& archivePath, std::string_view type,
                                    const std::string& destDir, const LinkHandler& onLink, Options options) {
  if (type == "zip") return ExtractZip(archivePath, destDir, options, onLink);
  if (type == "tar.gz") return ExtractTarGz(archivePath, destDir, options, onLink);
  // Just the types that neither branch took get here, so this call unpacks nothing and supplies
  // Extract's error.
  return Extract(archivePath, type, destDir, options);
}

base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir, Options options) {
  return ExtractZip(archivePath, destDir, options, LinkHandler{});
}

base::Result<void> ExtractTarGz(const std::string& archivePath, const std::string& destDir, Options options) {
  return ExtractTarGz(archivePath, destDir, options, LinkHandler{});
}

}  // namespace archive
