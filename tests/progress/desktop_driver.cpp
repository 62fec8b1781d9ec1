// Drives the reporter the way a run does, on whatever desktop it finds (the search path
// decides which dialog program that is).
// Usage:
//   desktop_driver failure TITLE GATE — the progress window with a stage text and a
//     download that reaches 100 %, then (once GATE exists, at most a minute later) the
//     failure dialog with three links; prints the answer. GATE.sent appears when the
//     statuses were sent.
//   desktop_driver closed TITLE GATE — the progress window until the player closes it
//     (at most a minute); prints "window closed" when the reporter said so, exits 1 otherwise.
//   desktop_driver notice TITLE — a notice; returns when it was dismissed.
// The texts hold & and < to show that no program reads them as markup.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "progress/reporter.h"

namespace {

bool waitForFile(const std::string& path) {
  struct stat st;
  for (int i = 0; i < 600; ++i) {
    if (::stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void touch(const std::string& path) { std::ofstream(path).put('\n'); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s failure|closed|notice TITLE [GATE]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1];
  const std::string gate = argc > 3 ? argv[3] : "";
  progress::WindowOptions options;
  options.Title = argv[2];
  std::shared_ptr<progress::Reporter> reporter = progress::New(options);

  if (mode == "notice") {
    reporter->Notice("Обновление уже идёт в другом окне & <b>не жирным</b>.");
    return 0;
  }

  std::atomic<bool> closed{false};
  reporter->OnWindowClosed([&closed] { closed = true; });
  reporter->Start();
  reporter->Indeterminate("Проверка обновлений & <i>Quellmarch</i>...");
  // A download that completes: the window must stay for the rest of the run.
  reporter->Progress("Загрузка Java: 48.0 МБ из 48.0 МБ\n3.1 МБ/с, осталось 0 с", 48, 48);
  reporter->Indeterminate("Распаковка Java & <b>проверка</b>...");
  touch(gate + ".sent");

  if (mode == "closed") {
    for (int i = 0; i < 600 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reporter->Close();
    if (!closed) return 1;
    std::printf("window closed\n");
    return 0;
  }

  if (!waitForFile(gate)) return 1;
  std::string action = reporter->Failure(
      "Не удалось обновить Quellmarch & <b>это не жирный</b> текст. Пожалуйста, проверьте наш сайт на "
      "наличие новой версии лаунчера. Если ничего не поможет, напишите в нашу техническую поддержку.",
      "prepare Java runtime: download failed: connection refused",
      {{.Label = "Запустить старую версию", .Action = "launch_existing"},
       {.Label = "Сайт", .URL = "https://site.quellmarch.invalid/"},
       {.Label = "Форум", .URL = "https://forum.quellmarch.invalid/"}});
  reporter->Close();
  std::printf("%s\n", action.c_str());
  return closed ? 3 : 0;  // the failure dialog must not count as the player closing the window
}
