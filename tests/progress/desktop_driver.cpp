// Drives the reporter the way a run does, on whatever desktop it finds: the progress
// window with a stage text and a download, then the failure question. Prints the answer.
// Usage: desktop_driver TITLE GATE_FILE — the failure waits until GATE_FILE exists (at most
// a minute), so that the progress window can be looked at first.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "progress/reporter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TITLE GATE_FILE\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  progress::WindowOptions options;
  options.Title = argv[1];
  std::shared_ptr<progress::Reporter> reporter = progress::New(options);
  reporter->Start();
  reporter->Indeterminate("Проверка обновлений Quellmarch...");
  reporter->Progress("Загрузка Java: 12.0 МБ из 48.0 МБ\n3.1 МБ/с, осталось 12 с", 12, 48);

  struct stat st;
  for (int i = 0; i < 600 && ::stat(argv[2], &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::string action = reporter->Failure("Не удалось обновить Quellmarch.",
                                         "prepare Java runtime: download failed: connection refused",
                                         {{.Label = "Launch", .Action = "launch_existing"},
                                          {.Label = "Site", .URL = "https://quellmarch.invalid/"}});
  reporter->Close();
  std::printf("%s\n", action.c_str());
  return 0;
}
