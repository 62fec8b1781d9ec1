/*
 * Fills an empty launch type or jar on a copy of the manifest's launch settings, leaving the
 * manifest unchanged.
 */
#include "models/records.h"

namespace models {

LaunchSpec NormalizedLaunchSpec(const Manifest& m) {
  LaunchSpec spec = m.Launch;
  if (spec.Type.empty()) spec.Type = "jar";
  if (spec.Jar.empty()) spec.Jar = m.Launcher.Path;
  if (spec.Jar.empty()) spec.Jar = m.Launcher.Name;
  if (spec.Jar.empty()) spec.Jar = "launcher.jar";
  return spec;
}

}  // namespace models
