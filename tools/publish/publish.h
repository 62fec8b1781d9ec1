// Writing a mirror directory from a launcher jar and a Java runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "options.h"

namespace publish {

// The name of the update document at the top of every mirror.
inline constexpr const char* kDocumentName = "tovik-updater.json";

struct Published {
  std::string Document;  // path of the written document
  int64_t Sequence = 0;
  std::vector<std::string> Files;  // mirror paths written, relative to the mirror directory
};

// Checks the options and the inputs, then writes the runtime payload, the launcher jar and,
// last, the document into options.OutDir. Nothing is written when a check fails, among them
// "sequence %d is lower than sequence %d already published in %s".
base::Result<Published> Publish(const PublishOptions& options);

}  // namespace publish
