// What a Java runtime holds, as players will get it: every directory and regular file below
// a directory, with each link that stays inside the directory turned into a copy of what it
// points to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct ContentEntry {
  std::string Path;  // relative, "/"-separated
  bool IsDir = false;
  mode_t Mode = 0;     // permission bits
  int64_t Size = 0;    // regular files
  int64_t MTime = 0;   // of the file or directory the entry copies
  std::string Source;  // regular files: the file whose bytes it holds (a link's target for a link)
  std::string SHA256;  // regular files: of Source
};

struct RuntimeContent {
  // Parents before their contents, each directory's entries in byte order of their names:
  // the order of the updater's own walk.
  std::vector<ContentEntry> Entries;
};

// The content below dir. A symbolic link (at any depth, through other links) that resolves
// to a file or directory inside dir becomes a copy of it; hard links are copies anyway. A
// link that leaves dir fails with "runtime link %q points to %q, outside the runtime"; one
// that points nowhere with "runtime link %q points to %q, which does not exist"; one to a
// directory that holds it with "runtime link %q points to %q, a directory that holds it".
// Special files fail with "runtime holds a special file at %q". At most maxEntries entries
// are read ("the runtime holds more than %d entries, more than updaters accept").
base::Result<RuntimeContent> ReadRuntimeContent(const std::string& dir, int maxEntries);

// The directory an updater takes as the runtime root when none is named: the grandparent of
// the first entry (in Entries order) named "java", "javaw.exe" or "java.exe" whose parent is
// named "bin". "" is the top; empty optional when there is none.
std::optional<std::string> InferRoot(const RuntimeContent& content);

// True when content holds the regular file path.
const ContentEntry* FindFile(const RuntimeContent& content, const std::string& path);

// The entries below root ("" the top), with paths relative to it.
RuntimeContent Subtree(const RuntimeContent& content, const std::string& root);

// A digest of what the content holds (paths, kinds, permission bits, file digests; not times):
// the same for two copies of one runtime, another for any change a player would get.
std::string ContentDigest(const RuntimeContent& content);

// The time every packed entry carries: SOURCE_DATE_EPOCH when it is set (a decimal number of
// seconds), otherwise fallback when given (an archive's own time: its unpacked files are new),
// otherwise the newest modification time of the content's regular files.
base::Result<int64_t> PackingTime(const RuntimeContent& content, std::optional<int64_t> fallback);

}  // namespace publish
