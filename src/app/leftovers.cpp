/*
 * Removes what earlier runs left on disk. Scratch and temporary files are swept here by
 * removeEntries, each directory with its own test, while partial downloads are left to the
 * downloader, whose returned names are logged. No function returns an error, so a failed removal
 * does not hold up the caller.
 */
#include "app/leftovers.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "downloader/partial.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Removes the entries of dir that match with everything below them; logs each failure.
void removeEntries(const std::string& dir, base::Logger& log,
                   const std::function<bool(const fs::directory_entry&)>& matches) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A directory that does not exist yet simply has no leftovers and is not worth a log line.
    if (ec != std::errc::no_such_file_or_directory)
      log.Logf("could not list leftovers in {}: {}", dir, ec.message());
    return;
  }
  // A failed increment yields the end iterator, so the loop stops and the error is logged after
  // it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!matches(*it)) continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError) log.Logf("could not remove leftover {}: {}", it->path().string(), removeError.message());
  }
  if (ec) log.Logf("could not list leftovers in {}: {}", dir, ec.message());
}

}  // namespace

void removeLeftovers(const paths::Layout& layout, base::Logger& log) {
  const auto atomicTemp = [](const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a directory counts as a non-directory
    // and is removed. ec is tested last because the call before it sets it.
    return entry.path().filename().string().starts_with(".tmp-") &&
           entry.symlink_status(ec).type() != fs::file_type::directory && !ec;
  };
  removeEntries(layout.TmpDir, log, [](const fs::directory_entry&) { return true; });
  removeEntries(layout.UpdaterDir, log, atomicTemp);
  // The fallback launcher is replaced in the data directory, and each version's document
  // copy in its version directory.
  removeEntries(layout.Root, log, atomicTemp);
  std::error_code ec;
  for (fs::directory_iterator it(layout.VersionsDir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code kind;
    // A link in VersionsDir is not a directory by this test, so no sweep reaches outside through
    // it.
    if (it->symlink_status(kind).type() == fs::file_type::directory && !kind)
      removeEntries(it->path().string(), log, atomicTemp);
  }
}

void prunePartialDownloads(const paths::Layout& layout, base::Logger& log) {
  for (const std::string& name :
       downloader::PrunePartials(layout.PartialDir, std::chrono::system_clock::now()))
    log.Logf("removed partial download {}", name);
}

void removePartialDownloads(const paths::Layout& layout, base::Logger& log) {
  for (const std::string& name : downloader::RemovePartials(layout.PartialDir))
    log.Logf("removed partial download {}", name);
}

}  // namespace app
