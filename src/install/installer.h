// What every install step of one run works with: the run's context, log, download client and
// data directory layout, and the status texts the steps show. The run builds one and hands
// it to EnsureRuntime and EnsureLauncher.
#pragma once

#include <string>
#include <utility>

#include "base/context.h"
#include "base/log.h"
#include "downloader/downloader.h"
#include "paths/paths.h"

namespace install {

// The status texts of the installs, each the built-in text when empty.
struct InstallTexts {
  std::string FetchingJavaList{};     // a runtime tree's listing is fetched
  std::string DownloadingJava{};      // the runtime's files or archive are downloaded
  std::string ExtractingJava{};       // shown with the share of the runtime archive unpacked
  std::string DownloadingLauncher{};  // the launcher is downloaded
};

// The given texts with every empty one replaced by its built-in text.
InstallTexts WithDefaultTexts(InstallTexts texts);

// The log, client and layout must outlive the installer; the context is a shared handle.
class Installer {
 public:
  Installer(base::Context ctx, base::Logger& log, const downloader::Client& client,
            const paths::Layout& layout, InstallTexts texts = {})
      : ctx_(std::move(ctx)),
        log_(log),
        client_(client),
        layout_(layout),
        texts_(WithDefaultTexts(std::move(texts))) {}

  const base::Context& ctx() const { return ctx_; }
  base::Logger& log() const { return log_; }
  const downloader::Client& client() const { return client_; }
  const paths::Layout& layout() const { return layout_; }
  // Never empty.
  const InstallTexts& texts() const { return texts_; }

 private:
  base::Context ctx_;
  base::Logger& log_;
  const downloader::Client& client_;
  const paths::Layout& layout_;
  InstallTexts texts_;
};

}  // namespace install
