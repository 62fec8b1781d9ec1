// Downloads one file through the downloader, verified by size and SHA-256, and prints the
// installed path, the wall time and how many progress reports were made. Used by
// download_bench.sh.
//
//   download_bench [--progress] URL SIZE SHA256 DEST_DIR [NAME]
//
// With --progress the download reports its progress to a reporter that only counts the
// calls, as the progress window's reporter would receive them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "downloader/downloader.h"
#include "progress/reporter.h"

namespace {

class CountingReporter final : public progress::Reporter {
 public:
  std::atomic<long> reports{0};
  void Close() override {}
  std::string Failure(const std::string&, const std::string&, const std::vector<progress::Link>&) override {
    return "";
  }
  void Indeterminate(const std::string&) override { ++reports; }
  void Progress(const std::string&, int64_t, int64_t) override { ++reports; }
  void Start() override {}
  void Status(const std::string&) override { ++reports; }
};

}  // namespace

int main(int argc, char** argv) {
  bool withProgress = argc > 1 && std::strcmp(argv[1], "--progress") == 0;
  if (withProgress) {
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: download_bench [--progress] URL SIZE SHA256 DEST_DIR [NAME]\n");
    return 2;
  }
  models::Endpoint endpoint;
  endpoint.ID = "bench";
  endpoint.URL = argv[1];
  models::FileSpec file;
  file.Size = std::strtoll(argv[2], nullptr, 10);
  file.SHA256 = argv[3];
  file.Name = argc > 5 ? argv[5] : "payload.bin";

  auto reporter = withProgress ? std::make_shared<CountingReporter>() : nullptr;
  auto client = downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(600), reporter);
  downloader::DownloadProgress progress;
  progress.Message = "Downloading payload";
  auto start = std::chrono::steady_clock::now();
  auto result =
      client.DownloadFileWithProgress(base::Context::Background(), {endpoint}, argv[4], file, progress);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("%s %.3f %ld\n", result->c_str(), seconds, reporter ? reporter->reports.load() : 0L);
  return 0;
}
