// Unpacking one downloaded archive (zip, or gzip-compressed tar) into a destination directory.
// The extractor writes only plain files and directories, never outside the destination,
// never over anything that exists, and only up to a number of entries and a total declared
// size. It never cleans up: on failure the entries written so far stay in the destination
// (callers extract into a staging directory of their own and delete it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace archive {

inline constexpr int kDefaultMaxFiles = 20000;
inline constexpr int64_t kDefaultMaxTotalBytes = int64_t{1} << 31;

// Told before each entry how many bytes of the archive file were read so far and the archive
// file's size. An error it returns ends the extraction with that error (a run that was
// cancelled stops between entries).
using ExtractProgress = std::function<base::Result<void>(int64_t archiveBytesRead, int64_t archiveBytes)>;

// A link entry of an archive: a tar symbolic link ('2') or hard link ('1'), or a zip entry
// whose mode is a symbolic link. Name is the entry's name as stored; Target what it points
// to as stored (a symbolic link's text, relative to the link's directory; a hard link's
// target name, relative to the archive's top).
struct LinkEntry {
  enum class Kind { Symbolic, Hard };
  std::string Name;
  std::string Target;
  Kind kind = Kind::Symbolic;
};

// The limits of one extraction. A zero or negative field means its default.
struct Options {
  int MaxFiles = 0;                    // entries, directories included
  int64_t MaxTotalBytes = 0;           // sum of the declared sizes of the regular files
  ExtractProgress Progress = nullptr;  // none: nothing is told

  Options withDefaults() const;
};

// Dispatches on type: "zip" or "tar.gz" (exactly). An empty type or "none" fails with
// "archive type is required", anything else with "unsupported archive type %q".
base::Result<void> Extract(const std::string& archivePath, std::string_view type, const std::string& destDir,
                           Options options = {});

// Receives the link entries of an extraction that admits them (ExtractWithLinks). An error
// ends the extraction with it.
using LinkHandler = std::function<base::Result<void>(const LinkEntry&)>;

// Extract, except that link entries are not refused: each is counted, its destination is
// checked like any other entry's (safe, not taken by another entry), and it is handed to
// onLink. Nothing is written for it, so the extraction still writes only plain files and
// directories, and every other refusal is Extract's. For the publisher, which turns links into
// copies before anything reaches a player.
base::Result<void> ExtractWithLinks(const std::string& archivePath, std::string_view type,
                                    const std::string& destDir, const LinkHandler& onLink,
                                    Options options = {});

// Reads the zip through its central directory. Each file's data is checked against its
// declared size and CRC-32 while it is written; a file that fails the check is deleted.
base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir,
                              Options options = {});
// onLink empty: links are refused.
base::Result<void> ExtractZip(const std::string& archivePath, const std::string& destDir, Options options,
                              const LinkHandler& onLink);

// Reads a gzip-compressed tar in the ustar, pax or GNU form.
base::Result<void> ExtractTarGz(const std::string& archivePath, const std::string& destDir,
                                Options options = {});
// onLink empty: links are refused.
base::Result<void> ExtractTarGz(const std::string& archivePath, const std::string& destDir, Options options,
                                const LinkHandler& onLink);

}  // namespace archive
