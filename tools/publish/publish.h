// Writing a mirror directory from a launcher jar and Java runtimes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "options.h"

namespace publish {

// One runtime entry of the published document.
struct PublishedRuntime {
  std::string Platform;  // "linux/amd64"
  std::string ID;
  std::string TargetDir;
  std::string Form;  // "tar.gz", "zip" or "tree"
  std::string RemotePath;
  int64_t Size = 0;    // of the archive, or for a tree of its files
  std::string SHA256;  // of the archive, or of a tree's listing
  bool Kept = false;   // taken unchanged from the document already in the mirror
};

struct Published {
  std::string Document;  // path of the (would-be) written document
  int64_t Sequence = 0;
  bool DryRun = false;
  std::string Version;
  std::string Channel;
  std::string ValidUntil;
  std::vector<PublishedRuntime> Runtimes;
  std::string LauncherPath;  // its mirror path
  int64_t LauncherSize = 0;
  std::string LauncherSHA256;
  std::vector<std::string> Files;      // mirror paths written (or, dry, to be written)
  std::vector<std::string> Unchanged;  // mirror paths that already held the same bytes
};

// Checks the options and the inputs, then writes the runtime payloads, the launcher jar and,
// last, the document into options.OutDir; with DryRun it only reports what it would write.
// Nothing is written when a check fails, among them "sequence %d is lower than sequence %d
// already published in %s". A publication that names no runtime keeps the runtimes of the
// document already in the mirror; one that names runtimes replaces those of their platforms
// and keeps the others.
base::Result<Published> Publish(const PublishOptions& options);

// The lines quellmarch-publish prints about a publication.
std::string Summary(const Published& published);

}  // namespace publish
