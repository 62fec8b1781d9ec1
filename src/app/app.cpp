// Run: the whole updater as one sequence on the calling thread. The first phase prepares
// configuration, data directory, log, window, lock and state; the second fetches the update
// document, installs what it names, records it and starts the launcher.
#include "app/app.h"

#include <chrono>
#include <optional>

#include "app/fallback_launcher.h"
#include "app/leftovers.h"
#include "app/lock.h"
#include "app/logger.h"
#include "app/print_paths.h"
#include "app/recovery.h"
#include "app/state.h"
#include "base/context.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "config/documents.h"
#include "downloader/downloader.h"
#include "install/launcher_install.h"
#include "install/runtime.h"
#include "launcher/launch_watch.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "progress/reporter.h"
#include "sources/base_endpoints.h"
#include "sources/root_of_trust.h"
#include "sources/update_document.h"
#include "trust/current.h"

namespace app {

namespace {

progress::WindowOptions windowOptions(const config::UIConfig& ui) {
  return {.Title = ui.WindowTitle,
          .Heading = ui.Heading,
          .Subtitle = ui.Subtitle,
          .InitialStatus = ui.InitialStatus,
          .Footer = ui.Footer,
          .CloseText = ui.CloseText};
}

// Closes the window when the run ends, whatever the path.
struct ReporterCloser {
  std::shared_ptr<progress::Reporter> reporter;
  ~ReporterCloser() { reporter->Close(); }
};

// What the first phase hands to the second.
struct Prepared {
  const Options& options;
  const config::Config& local;
  const paths::Layout& layout;
  base::Logger& log;
  std::optional<config::VerifiedUpdate> baseline;
  sources::RootOfTrust trust;
  config::UIConfig ui;
  std::shared_ptr<progress::Reporter> reporter;
  models::InstalledState state;
};

base::Result<void> updateInstallAndLaunch(Prepared& run) {
  base::Logger& log = run.log;
  progress::Reporter& reporter = *run.reporter;

  base::Context deadline = base::Context::WithTimeout(base::Context::Background(), run.local.GlobalTimeout());
  base::CancelOnExit cancelDeadline(deadline);
  downloader::Client client =
      downloader::NewWithTimeouts(run.local.RequestTimeout(), run.local.DownloadTimeout(), run.reporter);
  client.parallelDownloads = run.local.ParallelDownloads;
  client.stallBytes = run.local.StallBytes.value_or(0);
  client.stallSeconds = run.local.StallSeconds;
  client.partialDir = run.layout.PartialDir;

  auto failurePath = [&](const base::Error& err) {
    return handleUpdateFailure(run.options, log, reporter, run.layout, run.state, run.ui, err);
  };

  reporter.Indeterminate(run.ui.Status.Connecting);
  const std::optional<trust::Root> startingRoot = run.trust.current();
  if (!startingRoot) log.Log("update documents are not verified: no trusted root configured");
  auto fetched = sources::FetchUpdateDocument(deadline, log, client, run.layout, run.local, run.baseline,
                                              run.trust, run.ui.Status.Connecting);
  config::Config doc;
  if (fetched) {
    doc = std::move(*fetched);
  } else {
    log.Logf("update fetch failed: {}", fetched.error());
    // A root that rotated in this run judges the cached document again.
    if (startingRoot && run.trust.current()->Version != startingRoot->Version)
      run.baseline = config::LoadBaselineUpdate(log, run.layout, run.local, run.trust.current());
    if (!run.baseline) return failurePath(base::Wrap("connect to update endpoints", fetched.error()));
    log.Logf("using bundled/cached config sequence {}", run.baseline->Config.Manifest.Sequence);
    doc = run.baseline->Config;
  }
  run.ui = doc.UI;

  auto mirrors = sources::MergeBaseEndpoints(run.local.BaseEndpoints, doc.BaseEndpoints);
  if (run.baseline) mirrors = sources::MergeBaseEndpoints(mirrors, run.baseline->Config.BaseEndpoints);
  models::Manifest& manifest = doc.Manifest;
  sources::ResolveManifestFileURLs(manifest, mirrors);

  const std::string& requested = run.local.Manifest.Channel;
  if (manifest.Channel != requested)
    return base::Fail(base::Errorf("config channel {} does not match requested channel {}",
                                   base::Quote(manifest.Channel), base::Quote(requested)));

  if (run.state.LauncherSequence > 0 && manifest.Sequence < run.state.LauncherSequence) {
    log.Logf("rejecting rollback from sequence {} to {}", run.state.LauncherSequence, manifest.Sequence);
    return launchExisting(run.options, log, run.layout, run.state);
  }

  auto runtime = install::SelectRuntime(manifest.Runtimes);
  if (!runtime) return failurePath(runtime.error());

  reporter.Indeterminate(run.ui.Status.PreparingJava);
  auto javaPath = install::EnsureRuntime(deadline, log, client, run.layout, *runtime,
                                         {run.ui.Status.FetchingJavaList, run.ui.Status.DownloadingJava},
                                         run.state.RuntimeDir);
  if (!javaPath) return failurePath(base::Wrap("prepare Java runtime", javaPath.error()));

  reporter.Indeterminate(run.ui.Status.PreparingLauncher);
  auto versionDir = install::EnsureLauncher(deadline, log, client, run.layout, manifest,
                                            {run.ui.Status.DownloadingLauncher});
  if (!versionDir) return failurePath(base::Wrap("prepare launcher", versionDir.error()));

  models::InstalledState installed{
      .Schema = 1,
      .Channel = manifest.Channel,
      .LauncherVersion = manifest.Version,
      .LauncherSequence = manifest.Sequence,
      .RuntimeID = runtime->ID,
      .RuntimeVersion = runtime->Version,
      .RuntimeDir = paths::SafeJoin(run.layout.RuntimesDir, runtime->TargetDir).value_or(""),
      .JavaPath = *javaPath,
      .VersionDir = *versionDir,
      .LastSuccessfulRun = base::RFC3339UTC(std::chrono::system_clock::now()),
  };
  if (auto saved = SaveState(run.layout.StateFile, installed); !saved) {
    // The new state is in place; only its survival of a power loss is in doubt.
    if (!base::Find<paths::ReplacedNotDurable>(saved.error()))
      return failurePath(base::Wrap("save updater state", saved.error()));
    log.Logf("updater state saved, but not flushed: {}", saved.error());
  }
  removePartialDownloads(run.layout, log);

  if (run.options.NoLaunch) {
    log.Log("no-launch requested; update completed");
    return {};
  }

  const std::string launching = run.ui.Status.LaunchingLauncher;
  reporter.Indeterminate(launching);
  auto started =
      launcher::StartLauncher(log, run.layout, *javaPath, *versionDir, manifest, run.options.LauncherArgs,
                              [&] { reporter.Indeterminate(launching); });
  if (!started) {
    log.Logf("launcher start failed: {}", started.error());
    std::string diagnostic = launchFailureDiagnostic(started.error());
    std::vector<progress::Link> links;
    for (const config::UILink& l : run.ui.Links)
      links.push_back({.Label = l.Label, .URL = l.URL, .Color = l.Color, .Action = ""});
    reporter.Failure(run.ui.LaunchFailureMessage, diagnostic, links);
    return base::Fail(started.error());
  }
  return {};
}

}  // namespace

base::Result<void> Run(const Options& options) {
  config::Config local = TRY(config::LoadConfig(options.ConfigPath));
  if (!options.DataDir.empty()) local.DataDir = options.DataDir;
  if (!options.Channel.empty()) local.Manifest.Channel = options.Channel;

  std::string root = TRY(paths::AppDataDir(local.AppName, local.DataDir));
  paths::Layout layout = paths::NewLayout(root);
  TRY(layout.Ensure());

  LogFile logFile = TRY(NewLogger(layout.LogsDir));
  base::Logger& log = logFile.logger();

  if (options.PrintPaths) {
    printPaths(layout);
    return {};
  }

  std::optional<trust::Root> trusted = trust::StartingRoot(local.TrustedRoot, layout.TrustedRootFile, log);
  std::optional<config::VerifiedUpdate> baseline = config::LoadBaselineUpdate(log, layout, local, trusted);
  config::UIConfig ui = baseline ? baseline->Config.UI : local.UI;

  ReporterCloser window{progress::New(windowOptions(ui))};
  window.reporter->Start();
  window.reporter->Indeterminate(ui.Status.CheckingUpdates);

  Lock lock = TRY(AcquireLock(layout.LockFile));

  log.Logf("Quellmarch updater {} started", kVersion);
  removeLeftovers(layout, log);
  prunePartialDownloads(layout, log);
  installEmbeddedFallbackLauncher(layout, log);

  auto state = LoadState(layout.StateFile);
  if (!state) log.Logf("could not load state: {}", state.error());

  Prepared run{options,
               local,
               layout,
               log,
               std::move(baseline),
               sources::RootOfTrust(std::move(trusted), layout.TrustedRootFile),
               ui,
               window.reporter,
               state.value_or(models::InstalledState{})};
  return updateInstallAndLaunch(run);
}

}  // namespace app
