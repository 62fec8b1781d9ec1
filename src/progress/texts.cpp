#include "progress/texts.h"

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"

namespace progress {

namespace {
void defaultIfEmpty(std::string& field, const std::string& fallback) {
  if (field.empty()) field = fallback;
}
}  // namespace

WindowOptions normalizeWindowOptions(WindowOptions options) {
  defaultIfEmpty(options.Title, "Quellmarch Launcher Updater");
  defaultIfEmpty(options.Heading, options.Title);
  defaultIfEmpty(options.Subtitle, "Обновление и запуск лаунчера");
  defaultIfEmpty(options.InitialStatus, "Подготовка обновления Quellmarch...");
  defaultIfEmpty(options.Footer, "Пожалуйста, подождите. Лаунчер подготовит все необходимое автоматически.");
  defaultIfEmpty(options.CloseText, "Закрыть");
  return options;
}

std::string combineFailureMessage(const std::string& message, const std::string& details) {
  if (base::TrimSpace(details).empty()) return message;
  return message + "\n\n" + details;
}

std::string sanitizeLinuxText(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string formatPercent(int64_t percent) { return std::to_string(std::clamp<int64_t>(percent, 0, 100)); }

bool linuxDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace progress
