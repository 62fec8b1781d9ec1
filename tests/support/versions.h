// Launcher version directories as an earlier run leaves them: the document of a version and
// a directory with it and its jar.
#pragma once

#include <cstdint>
#include <string>

#include "models/json.h"
#include "models/records.h"
#include "paths/paths.h"
#include "support/tempdir.h"

namespace testsupport {

// The document of a jar-launched version on the stable channel.
inline models::Manifest versionManifest(const std::string& version, int64_t sequence) {
  models::Manifest m;
  m.Schema = 1;
  m.Channel = "stable";
  m.Version = version;
  m.Sequence = sequence;
  m.Launcher.Name = "launcher.jar";
  m.Launcher.Path = "launcher.jar";
  m.Launch.Type = "jar";
  m.Launch.Jar = "launcher.jar";
  return m;
}

enum class VersionJar { Present, Missing };

// A version directory `name` in the layout's VersionsDir with its "manifest.json" and, unless
// Missing, its "launcher.jar"; returns its path.
inline std::string addVersion(const paths::Layout& layout, const std::string& name,
                              const models::Manifest& manifest, VersionJar jar = VersionJar::Present) {
  std::string path = paths::Join(layout.VersionsDir, name);
  write_file(path + "/manifest.json", models::Encode(manifest));
  if (jar == VersionJar::Present) write_file(path + "/launcher.jar", "jar of " + name);
  return path;
}

}  // namespace testsupport
