// One update as a mirror serves it to the whole program: a document that names one zip
// runtime and a launcher jar, the jar, and the runtime archive, resumable under its ETag.
#pragma once

#include <fmt/format.h>

#include <string>

#include "support/digest.h"
#include "support/test_server.h"

namespace testsupport {

// The update document: schema 1, stable channel, version "v1", sequence 1, no base
// endpoints; the runtime "jre" for linux/arch from "jre.zip", the launcher "launcher.jar".
inline std::string zipUpdateDocument(const std::string& arch, const std::string& archive,
                                     const std::string& jar) {
  return fmt::format(
      R"({{"schema": 1, "channel": "stable", "version": "v1", "sequence": 1, "base_endpoints": [],
  "runtimes": [{{"id": "jre", "os": "linux", "arch": "{}", "version": "17", "target_dir": "jre",
    "archive_type": "zip", "file": {{"name": "jre.zip", "remote_path": "jre.zip", "size": {}, "sha256": "{}"}}}}],
  "launcher": {{"name": "launcher.jar", "remote_path": "launcher.jar", "size": {}, "sha256": "{}"}}}})",
      arch, archive.size(), sha256Hex(archive), jar.size(), sha256Hex(jar));
}

// The mirror's answer to request: the document at "/tovik-updater.json", the jar at
// "/launcher.jar", the archive at "/jre.zip" (testserver::resumable), 404 for anything else.
inline testserver::Reply updateMirrorReply(const testserver::Request& request, const std::string& document,
                                           const std::string& jar, const std::string& archive,
                                           const std::string& etag) {
  if (request.target == "/tovik-updater.json") return testserver::body(document);
  if (request.target == "/launcher.jar") return testserver::body(jar);
  if (request.target == "/jre.zip") return testserver::resumable(request, archive, etag);
  testserver::Reply missing;
  missing.status = 404;
  return missing;
}

}  // namespace testsupport
