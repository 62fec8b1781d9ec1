/*
 * Prepares texts for display: it fills in defaults, escapes markup and wraps long lines, working
 * on plain strings. Callers wrap before they escape, because wrapText would otherwise count
 * entities and tags as visible characters.
 */
#include "progress/texts.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace progress {

namespace {
void defaultIfEmpty(std::string& field, const std::string& fallback) {
  if (field.empty()) field = fallback;
}
}  // namespace

WindowOptions normalizeWindowOptions(WindowOptions options) {
  defaultIfEmpty(options.Title, "Quellmarch Launcher Updater");
  // Needs the Title already filled in, so this line must stay after the one above.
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

std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input keeps the added entities from being escaped again. A literal "&lt;" in
  // the text becomes "&amp;lt;" and is shown as written.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string qtRichText(const std::string& text) {
  std::string out = "<qt>";
  // Escaping goes first; done after the loop, it would turn the added <br> tags into visible text.
  for (char c : escapeMarkup(text)) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out + "</qt>";
}

namespace {

// Code points in a UTF-8 text: every byte that does not continue a sequence starts one.
size_t columnsOf(std::string_view s) {
  // "Да" takes four bytes, two of them continuation bytes of the form 10xxxxxx, so it counts as 2.
  // Combining marks count separately.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void wrapLine(std::string_view line, size_t columns, std::string& out) {
  std::string current;
  size_t width = 0;
  for (std::string_view word : base::Split(line, ' ')) {
    size_t w = columnsOf(word);
    // The 1 is the joining space. With 10 columns, "aaaa bbbb cccc" reaches width 9 after two
    // words; the third would make 14, so it starts a new line. The empty check keeps an overlong
    // first word from leaving a blank line before it.
    if (!current.empty() && width + 1 + w > columns) {
      out += current;
      out += '\n';
      current.clear();
      width = 0;
    } else if (!current.empty()) {
      current += ' ';
      ++width;
    }
    current += word;
    width += w;
  }
  // The last piece gets no newline; wrapText puts those between the source lines.
  out += current;
}

}  // namespace

std::string wrapText(const std::string& text, size_t columns) {
  std::string out;
  std::vector<std::string> lines = base::Split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    // A line that fits is copied untouched, so its indentation and spacing survive.
    if (columnsOf(lines[i]) <= columns) {
      out += lines[i];
    } else {
      wrapLine(lines[i], columns, out);
    }
  }
  return out;
}

bool linuxDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace progress
