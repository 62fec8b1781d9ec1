/*
 * Turns a failed update into a dialog and, if the user asks for it, into a start of the
 * installation already on disk. handleUpdateFailure first checks whether that installation can be
 * offered, builds the texts and links, and then acts on the action string the dialog returns. The
 * update error stays the result unless the existing launcher really starts. The two diagnostic
 * functions are separate helpers that reduce an error to one short line for the user.
 */
#include "app/recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/process.h"
#include "base/strings.h"
#include "downloader/errors.h"
#include "launcher/existing.h"
#include "launcher/launch_watch.h"

namespace app {

namespace {

constexpr size_t kDiagnosticNameLimit = 64;  // code points

// Every run of white space replaced by one space; the text is already trimmed.
std::string collapseSpaces(std::string_view s) {
  std::string out;
  // True while inside a run, so "a \t b" gives one space at the first blank, nothing for the rest,
  // and ends as "a b".
  bool inSpace = false;
  for (size_t pos = 0; pos < s.size();) {
    base::Rune r = base::DecodeRune(s, pos);
    if (base::IsSpace(r.code)) {
      if (!inSpace) out += ' ';
      inSpace = true;
    } else {
      // Copies the original bytes rather than re-encoding the code point, so an invalid byte
      // passes through unchanged.
      out.append(s.substr(pos, r.size));
      inSpace = false;
    }
    pos += r.size;
  }
  return out;
}

// The first limit code points of s (an invalid byte counts as one).
std::string firstCodePoints(std::string_view s, size_t limit) {
  size_t pos = 0;
  // Advances by whole code points, so the cut never splits a multi-byte character: with limit 2,
  // "Яна" keeps 4 bytes, "Ян".
  for (size_t count = 0; pos < s.size() && count < limit; ++count) pos += base::DecodeRune(s, pos).size;
  return std::string(s.substr(0, pos));
}

}  // namespace

std::string failureDiagnostic(const base::Error& err) {
  const auto* failed = base::Find<downloader::AllEndpointsFailedError>(err);
  if (!failed) return "";
  std::string_view name = base::TrimSpace(failed->LastEndpoint.Name);
  if (name.empty()) name = base::TrimSpace(failed->LastEndpoint.ID);
  if (name.empty()) return "";
  // Collapsing comes before cutting, so long runs of blanks don't use up the limit. The prefix is
  // not counted in the 64.
  return "Ошибка: " + firstCodePoints(collapseSpaces(name), kDiagnosticNameLimit);
}

std::string launchFailureDiagnostic(const std::optional<base::Error>& err) {
  if (!err) return "";
  // The phrases below are matched against this lowered text, so a new phrase must be written in
  // lower case or it can never match.
  const std::string message = base::ToLowerUnicode(err->Message());
  auto mentions = [&](std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return base::Contains(message, p); });
  };

  // The first matching case wins, so the order matters: a message with both "file not found" and
  // "exit status" gets code 1, not 4. Error codes are tested beside the phrases because the
  // message may carry no known wording.
  if (base::Find<base::ProgramNotFound>(*err) || base::Is(*err, std::errc::no_such_file_or_directory) ||
      mentions({"file not found", "не удается найти указанный файл"}))
    return "Java не найдена. Код: Launcher Start 1";
  if (base::Is(*err, std::errc::permission_denied) || base::Is(*err, std::errc::operation_not_permitted) ||
      mentions({"access is denied", "permission denied", "отказано в доступе"}))
    return "Система не разрешила запустить Java: у файла Java нет права на выполнение или папка данных "
           "лежит на разделе, смонтированном с noexec. Код: Launcher Start 2";
  if (mentions({"invalid handle", "handle is invalid", "неверный дескриптор"}))
    return "Ошибка запуска без консоли. Код: Launcher Start 3";
  if (mentions({"exited before startup", "exit status"}))
    return "Java завершилась раньше времени. Код: Launcher Start 4";
  return "Ошибка запуска Java. Код: Launcher Start 5";
}

std::vector<progress::Link> failureLinks(const config::UIConfig& ui, LaunchExistingButton button) {
  std::vector<progress::Link> links;
  links.reserve(ui.Links.size() + 1);
  // This link carries an action and no URL; the configured ones below carry a URL and an empty
  // action, so they can't be mistaken for a request to launch.
  if (button == LaunchExistingButton::Shown)
    links.push_back({ui.LaunchExistingText, "", ui.LaunchExistingColor, kLaunchExistingAction});
  for (const config::UILink& link : ui.Links) links.push_back({link.Label, link.URL, link.Color, ""});
  return links;
}
base::Result<void> launchExisting(const Options& options, base::Logger& log, const paths::Layout& layout,
                                  const models::InstalledState& state) {
  if (options.NoLaunch) return {};
  // The check before the dialog only decided on the button. The installation is loaded here, after
  // the user has answered, so this can still fail.
  launcher::ExistingLauncher existing = TRY(launcher::LoadExistingLauncher(layout, state));
  return launcher::StartLauncher(log, layout,
                                 {.JavaPath = existing.JavaPath,
                                  .VersionDir = existing.VersionDir,
                                  .Manifest = existing.Manifest,
                                  .LauncherArgs = options.LauncherArgs});
}

base::Result<void> handleUpdateFailure(const Options& options, base::Logger& log,
                                       progress::Reporter& reporter, const paths::Layout& layout,
                                       const models::InstalledState& state, const config::UIConfig& ui,
                                       const base::Error& updateError, const FailureSite& site) {
  auto button = LaunchExistingButton::Hidden;
  if (!options.NoLaunch) {
    // An unavailable installation is logged and merely hides the button; the dialog is shown
    // either way.
    if (auto available = launcher::ExistingLauncherAvailable(layout, state); !available) {
      log.Logf("local launcher fallback unavailable: {}", available.error());
    } else {
      button = LaunchExistingButton::Shown;
    }
  }

  FailureText text = failureText(updateError, ui, site);
  std::string answer = reporter.Failure(text.message, text.details, failureLinks(ui, button));
  // Any other answer hands the update error back unchanged, so the caller still sees a failed run.
  if (answer != kLaunchExistingAction) return base::Fail(updateError);

  if (auto launched = launchExisting(options, log, layout, state); !launched) {
    // Both messages go into the text, but updateError is the error being wrapped; the launch error
    // survives as text only.
    return base::Fail(base::WrapAs(fmt::format("update failed: {}; launch existing: {}",
                                               updateError.Message(), launched.error().Message()),
                                   updateError));
  }
  return {};
}

}  // namespace app
