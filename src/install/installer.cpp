/*
 * Gives each status text left empty a built-in Russian wording, working on its own copy, so texts
 * the caller did set pass through unchanged.
 */
#include "install/installer.h"

namespace install {

namespace {

void fill(std::string& text, const char* fallback) {
  if (text.empty()) text = fallback;
}

}  // namespace

InstallTexts WithDefaultTexts(InstallTexts texts) {
  fill(texts.FetchingJavaList, "Получение списка файлов Java 8...");
  fill(texts.DownloadingJava, "Загрузка Java 8...");
  fill(texts.ExtractingJava, "Распаковка Java...");
  fill(texts.DownloadingLauncher, "Загрузка лаунчера...");
  return texts;
}

}  // namespace install
