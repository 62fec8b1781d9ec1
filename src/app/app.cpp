// Run: the whole updater as one sequence on the calling thread. The first phase prepares
// configuration, data directory, log, window, lock and state; the second fetches the update
// document, installs what it names, records it and starts the launcher.
#include "app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/early_failure.h"
#include "app/failure_text.h"
#include "app/fallback_launcher.h"
#include "app/leftovers.h"
#include "app/lock.h"
#include "app/logger.h"
#include "app/print_paths.h"
#include "app/recovery.h"
#include "app/state.h"
#include "app/window_close.h"
#include "base/context.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "config/config_errors.h"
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

// Closes the window when the run ends, whatever the path.
struct ReporterCloser {
  // Shared with Prepared, and dereferenced without a check when the run ends, so the factory has
  // to return a reporter. Close must bear a second call: the lock-held path closes the window
  // itself before this destructor runs.
  std::shared_ptr<progress::Reporter> reporter;
  ~ReporterCloser() { reporter->Close(); }
};

// The bytes an update still has to write, at least: the declared sizes of its downloads.
int64_t downloadBytes(const models::Manifest& manifest, const std::optional<models::RuntimeSpec>& runtime) {
  // Negative sizes count as 0 so that they can't shrink the sum: a launcher of -1 and a runtime of
  // 50 give 50, not 49.
  int64_t bytes = std::max<int64_t>(manifest.Launcher.Size, 0);
  if (runtime) bytes += std::max<int64_t>(runtime->File.Size, 0);
  return bytes;
}

// What the first phase hands to the second.
struct Prepared {
  // The reference members point at locals and parameters of RunWith, so a Prepared must not
  // outlive that call.
  const Options& options;
  const config::Config& local;
  const paths::Layout& layout;
  base::Logger& log;
  std::string logPath;
  // Empty when there is no usable bundled or cached document. It is loaded again if the trusted
  // root changes during the fetch.
  std::optional<config::VerifiedUpdate> baseline;
  sources::RootOfTrust trust;
  config::UIConfig ui;
  std::shared_ptr<progress::Reporter> reporter;
  // As the last run recorded it, or default-constructed when the file could not be loaded. The
  // second phase never changes it, so failure handling still sees the old installation.
  models::InstalledState state;
  base::Context runContext;  // cancelled when the player closes the window
  WindowCloseGuard& closing;
};

// Each step runs only if the one before succeeded: document, channel and sequence checks, runtime,
// launcher, saved state, launch. The state is written after both installs, so an earlier failure
// leaves the record of the previous version intact.
base::Result<void> updateInstallAndLaunch(Prepared& run) {
  base::Logger& log = run.log;
  progress::Reporter& reporter = *run.reporter;

  // Called without a cause at the checks between steps, and with one when an operation failed
  // after the window had been closed.
  auto cancelled = [&](std::optional<base::Error> cause) {
    base::Error err = cause ? cancelledError(*cause) : cancelledError();
    log.Logf("{}", err);
    return base::Fail(err);
  };
  if (run.closing.cancelled()) return cancelled(std::nullopt);

  // Derived from the run's context, so either the global timeout or a closed window stops the
  // fetch and the installs. The launcher start gets no deadline.
  base::Context deadline = base::Context::WithTimeout(run.runContext, run.local.GlobalTimeout());
  base::CancelOnExit cancelDeadline(deadline);
  const downloader::Client client = downloader::NewClient({.requestTimeout = run.local.RequestTimeout(),
                                                           .downloadTimeout = run.local.DownloadTimeout(),
                                                           .parallelDownloads = run.local.ParallelDownloads,
                                                           .stallBytes = run.local.StallBytes.value_or(0),
                                                           .stallSeconds = run.local.StallSeconds,
                                                           .partialDir = run.layout.PartialDir},
                                                          run.reporter);

  // failurePath captures these two by reference, so its space estimate follows the run: 0 before a
  // document is chosen, 40 once a manifest with a launcher of 40 is, 100 when a runtime of 60 has
  // been selected as well.
  models::Manifest* chosen = nullptr;
  std::optional<models::RuntimeSpec> selected;
  auto failurePath = [&](const base::Error& err) -> base::Result<void> {
    // The player closed the window on purpose: no dialog asks why it failed.
    if (run.closing.cancelled()) return cancelled(err);
    // Built at the moment of failure, so the free space reported is what remains after whatever
    // the run has already written.
    FailureSite site{.dataDir = run.layout.Root,
                     .logPath = run.logPath,
                     .neededBytes = chosen ? downloadBytes(*chosen, selected) : 0,
                     .freeBytes = freeBytesAt(run.layout.Root)};
    return handleUpdateFailure(run.options, log, reporter, run.layout, run.state, run.ui, err, site);
  };

  reporter.Indeterminate(run.ui.Status.Connecting);
  // A copy taken before the fetch, because the fetch can replace the current root; the versions
  // are compared afterwards.
  const std::optional<trust::Root> startingRoot = run.trust.current();
  if (!startingRoot) log.Log("update documents are not verified: no trusted root configured");
  auto fetched = sources::FetchUpdateDocument(deadline, log, client, run.layout,
                                              {.local = run.local,
                                               .baseline = run.baseline,
                                               .trust = run.trust,
                                               .connectingText = run.ui.Status.Connecting});
  config::Config doc;
  if (fetched) {
    doc = std::move(*fetched);
  } else {
    log.Logf("update fetch failed: {}", fetched.error());
    // Comes before the fallback: a fetch broken off by closing the window would otherwise count as
    // a network failure, and the run would carry on with the cached document.
    if (run.closing.cancelled()) return cancelled(fetched.error());
    // A root that rotated in this run judges the cached document again.
    if (startingRoot && run.trust.current()->Version != startingRoot->Version)
      run.baseline = config::LoadBaselineUpdate(log, run.layout, run.local, run.trust.current());
    if (!run.baseline) return failurePath(base::Wrap("connect to update endpoints", fetched.error()));
    log.Logf("using bundled/cached config sequence {}", run.baseline->Config.Manifest.Sequence);
    // Copied, not moved, since the baseline's endpoints are still needed for the mirror list. A
    // cached document then passes the same channel and sequence checks as a fetched one.
    doc = run.baseline->Config;
  }
  // failurePath reads run.ui by reference, so dialogs from here on use the chosen document's texts
  // and links.
  run.ui = doc.UI;

  auto mirrors = sources::MergeBaseEndpoints(run.local.BaseEndpoints, doc.BaseEndpoints);
  // The baseline's mirrors join the list even when a newer document was fetched. The list must be
  // complete before the manifest's file URLs are resolved against it.
  if (run.baseline) mirrors = sources::MergeBaseEndpoints(mirrors, run.baseline->Config.BaseEndpoints);
  models::Manifest& manifest = doc.Manifest;
  sources::ResolveManifestFileURLs(manifest, mirrors);
  // Points into doc, which must not be reassigned from here on.
  chosen = &manifest;

  // Shown as an update not available for this system, and returned as it is when the dialog
  // is dismissed.
  const std::string& requested = run.local.Manifest.Channel;
  // The requested channel already includes a -channel override. A document for "beta" when
  // "stable" was asked for is refused before anything is downloaded.
  if (manifest.Channel != requested)
    return failurePath(base::WithDetail(fmt::format("config channel {} does not match requested channel {}",
                                                    base::Quote(manifest.Channel), base::Quote(requested)),
                                        sources::OtherChannel(manifest.Channel, requested)));

  // With sequence 12 installed, a document of sequence 11, perhaps an old cached one, starts the
  // installed launcher instead. An equal sequence goes on, so missing files can still be
  // installed, and a recorded sequence of 0 skips the check.
  if (run.state.LauncherSequence > 0 && manifest.Sequence < run.state.LauncherSequence) {
    log.Logf("rejecting rollback from sequence {} to {}", run.state.LauncherSequence, manifest.Sequence);
    // beginLaunch fails when the window was closed first. With -no-launch there is no launch to
    // claim, so it is not asked.
    if (!run.options.NoLaunch && !run.closing.beginLaunch()) return cancelled(std::nullopt);
    return launchExisting(run.options, log, run.layout, run.state);
  }

  auto runtime = install::SelectRuntime(manifest.Runtimes);
  if (!runtime) return failurePath(runtime.error());
  // Set before any download so that a failure while installing counts the runtime's size too.
  selected = *runtime;

  const install::Installer installer(deadline, log, client, run.layout,
                                     {.FetchingJavaList = run.ui.Status.FetchingJavaList,
                                      .DownloadingJava = run.ui.Status.DownloadingJava,
                                      .ExtractingJava = run.ui.Status.ExtractingJava,
                                      .DownloadingLauncher = run.ui.Status.DownloadingLauncher});
  reporter.Indeterminate(run.ui.Status.PreparingJava);
  auto javaPath = install::EnsureRuntime(installer, *runtime, run.state.RuntimeDir);
  if (!javaPath) return failurePath(base::Wrap("prepare Java runtime", javaPath.error()));

  reporter.Indeterminate(run.ui.Status.PreparingLauncher);
  auto versionDir = install::EnsureLauncher(installer, manifest);
  if (!versionDir) return failurePath(base::Wrap("prepare launcher", versionDir.error()));

  // A window closed after the last download still leaves the state as it was.
  if (run.closing.cancelled()) return cancelled(std::nullopt);
  // Built afresh rather than merged into the old state. LauncherSequence is what the next run's
  // rollback check compares against, and RuntimeDir becomes empty if the target directory can't be
  // joined.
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
  // Any other save error ends this path, so the new launcher is not started without a record of
  // it.
  if (auto saved = SaveState(run.layout.StateFile, installed); !saved) {
    // The new state is in place; only its survival of a power loss is in doubt.
    if (!base::Find<paths::ReplacedNotDurable>(saved.error()))
      return failurePath(base::Wrap("save updater state", saved.error()));
    log.Logf("updater state saved, but not flushed: {}", saved.error());
  }
  // Only after the state is saved: a run that fails earlier leaves its partial files for the next
  // start, where prunePartialDownloads goes over them.
  removePartialDownloads(run.layout, log);

  if (run.options.NoLaunch) {
    log.Log("no-launch requested; update completed");
    return {};
  }

  // From here on closing the window changes nothing.
  if (!run.closing.beginLaunch()) return cancelled(std::nullopt);
  const std::string launching = run.ui.Status.LaunchingLauncher;
  reporter.Indeterminate(launching);
  // Poll captures locals by reference, so it may be called only until StartLauncher returns.
  auto started = launcher::StartLauncher(log, run.layout,
                                         {.JavaPath = *javaPath,
                                          .VersionDir = *versionDir,
                                          .Manifest = manifest,
                                          .LauncherArgs = run.options.LauncherArgs},
                                         {.Poll = [&] { reporter.Indeterminate(launching); }});
  // Doesn't go through failurePath: the update is installed and recorded, and a closed window no
  // longer counts as a cancellation.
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

base::Result<void> RunWith(const Options& options, const ReporterFactory& makeReporter) {
  auto loaded = config::LoadConfig(options.ConfigPath);
  if (!loaded) {
    const std::string file = configFileOf(options);
    const std::string plain = config::PlainConfigError(file, loaded.error());
    showEarlyFailure(makeReporter, {kConfigFailureMessage, "Причина: " + plain});
    return base::Fail(base::WrapAs(plain, loaded.error()));
  }
  config::Config local = std::move(*loaded);
  // Command-line values win only when non-empty, so "-channel=" keeps the configured channel. Both
  // must be applied before the data directory and the baseline are looked up.
  if (!options.DataDir.empty()) local.DataDir = options.DataDir;
  if (!options.Channel.empty()) local.Manifest.Channel = options.Channel;

  const config::UIConfig builtIn = config::DefaultUIConfig();
  // On failure no directory is known yet, so the dialog gets an empty site and names no folder.
  auto root = paths::AppDataDir(local.AppName, local.DataDir);
  if (!root) {
    showEarlyFailure(makeReporter, dataDirFailureText(root.error(), builtIn, {}));
    return base::Fail(root.error());
  }
  paths::Layout layout = paths::NewLayout(*root);
  FailureSite dataSite;
  dataSite.dataDir = layout.Root;
  dataSite.freeBytes = freeBytesAt(layout.Root);
  if (auto ensured = layout.Ensure(); !ensured) {
    showEarlyFailure(makeReporter, dataDirFailureText(ensured.error(), builtIn, dataSite));
    return base::Fail(ensured.error());
  }

  auto opened = NewLogger(layout.LogsDir);
  if (!opened) {
    showEarlyFailure(makeReporter, dataDirFailureText(opened.error(), builtIn, dataSite));
    return base::Fail(opened.error());
  }
  LogFile logFile = std::move(*opened);
  base::Logger& log = logFile.logger();

  // Placed after the directory and log are set up, so printing needs a usable data directory, but
  // before the window and the lock, so it works while another updater is running.
  if (options.PrintPaths) {
    printPaths(layout);
    return {};
  }

  std::optional<trust::Root> trusted = trust::StartingRoot(local.TrustedRoot, layout.TrustedRootFile, log);
  std::optional<config::VerifiedUpdate> baseline = config::LoadBaselineUpdate(log, layout, local, trusted);
  config::UIConfig ui = baseline ? baseline->Config.UI : local.UI;

  base::Context runContext = base::Context::WithCancel(base::Context::Background());
  base::CancelOnExit endRun(runContext);
  // Declared before the window and so destroyed after it: the reporter holds this guard's handler
  // until it is closed.
  WindowCloseGuard closing(runContext);

  ReporterCloser window{makeReporter(windowOptionsOf(ui))};
  window.reporter->Start();
  // Registered before the lock is taken, so a close during preparation is noted and ends the run
  // at the first check of the second phase.
  window.reporter->OnWindowClosed(closing.handler());
  window.reporter->Indeterminate(ui.Status.CheckingUpdates);

  // Held in this local until RunWith returns, which covers the whole second phase including the
  // launcher start.
  auto lock = AcquireLock(layout.LockFile);
  if (!lock) {
    if (base::Find<LockHeld>(lock.error())) {
      window.reporter->Close();  // the progress window goes before the notice comes
      window.reporter->Notice(ui.AlreadyRunning);
    } else {
      dataSite.logPath = logFile.path();
      FailureText text = dataDirFailureText(lock.error(), ui, dataSite);
      window.reporter->Failure(text.message, text.details, failureLinks(ui, LaunchExistingButton::Hidden));
    }
    return base::Fail(lock.error());
  }

  log.Logf("Quellmarch updater {} started", kVersion);
  // The clean-up needs the lock: without it, this could delete files that another running updater
  // is still downloading.
  removeLeftovers(layout, log);
  prunePartialDownloads(layout, log);
  installEmbeddedFallbackLauncher(layout, log);

  // A failed load is only logged. The run goes on with an empty state instead of stopping the
  // update.
  auto state = LoadState(layout.StateFile);
  if (!state) log.Logf("could not load state: {}", state.error());

  // Initialised by position, so the order must match the fields of Prepared. baseline and trusted
  // are moved from and must not be used below.
  Prepared run{options,
               local,
               layout,
               log,
               logFile.path(),
               std::move(baseline),
               sources::RootOfTrust(std::move(trusted), layout.TrustedRootFile),
               ui,
               window.reporter,
               state.value_or(models::InstalledState{}),
               runContext,
               closing};
  return updateInstallAndLaunch(run);
}

base::Result<void> Run(const Options& options) {
  return RunWith(options, [](const progress::WindowOptions& window) { return progress::New(window); });
}

}  // namespace app
