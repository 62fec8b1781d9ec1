/*
 * Words and shows failures that happen before the run has a window of its own. The text is shown
 * in a short-lived reporter with built-in texts, as no configuration may have been read yet. The
 * later lock failure and the run's normal window use the same helpers.
 */
#include "app/early_failure.h"

#include "app/recovery.h"

namespace app {

progress::WindowOptions windowOptionsOf(const config::UIConfig& ui) {
  return {.Title = ui.WindowTitle,
          .Heading = ui.Heading,
          .Subtitle = ui.Subtitle,
          .InitialStatus = ui.InitialStatus,
          .Footer = ui.Footer,
          .CloseText = ui.CloseText};
}

const char* const kConfigFailureMessage =
    "К сожалению, не удалось прочитать файл настроек обновления Quellmarch.\n\nФайл повреждён или "
    "заполнен неверно. Пожалуйста, исправьте или удалите его и запустите обновление снова. Если ничего не "
    "поможет, напишите в нашу техническую поддержку.";

namespace {
constexpr const char* kDataDirFailureMessage =
    "К сожалению, не удалось подготовить папку данных Quellmarch.\n\nПожалуйста, проверьте, что папка "
    "доступна для записи, и запустите обновление снова. Если ничего не поможет, напишите в нашу "
    "техническую поддержку.";
}  // namespace

FailureText dataDirFailureText(const base::Error& err, const config::UIConfig& ui, const FailureSite& site) {
  FailureKind kind = ClassifyFailure(err);
  // A full disk and missing permissions have more specific advice in failureText; other kinds get
  // the general folder message.
  if (kind == FailureKind::NoSpace || kind == FailureKind::Permission) return failureText(err, ui, site);
  // Folder and log lines appear only when known, so a failure before the layout exists shows just
  // the reason.
  std::string details = site.dataDir.empty() ? "" : "Папка: " + site.dataDir + "\n";
  details += "Причина: " + err.Message();
  if (!site.logPath.empty()) details += "\nЖурнал: " + site.logPath;
  return {kDataDirFailureMessage, details};
}

void showEarlyFailure(const ReporterFactory& makeReporter, const FailureText& text) {
  const config::UIConfig ui = config::DefaultUIConfig();
  std::shared_ptr<progress::Reporter> reporter = makeReporter(windowOptionsOf(ui));
  reporter->Start();
  reporter->Failure(text.message, text.details, failureLinks(ui, LaunchExistingButton::Hidden));
  reporter->Close();
}

std::string configFileOf(const Options& options) {
  if (!options.ConfigPath.empty()) return options.ConfigPath;
  // Empty when no default file is found either.
  return config::findDefaultConfig().value_or("");
}

}  // namespace app
