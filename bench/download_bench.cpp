// Downloads one file through the downloader, verified by size and SHA-256, and prints the
// wall time. Used by download_bench.sh.
//
//   download_bench URL SIZE SHA256 DEST_DIR [NAME]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloader/downloader.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL SIZE SHA256 DEST_DIR [NAME]\n", argv[0]);
    return 2;
  }
  models::Endpoint endpoint;
  endpoint.ID = "bench";
  endpoint.URL = argv[1];
  models::FileSpec file;
  file.Size = std::strtoll(argv[2], nullptr, 10);
  file.SHA256 = argv[3];
  file.Name = argc > 5 ? argv[5] : "payload.bin";

  auto client = downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(600), nullptr);
  auto start = std::chrono::steady_clock::now();
  auto result = client.DownloadFileWithProgress(base::Context::Background(), {endpoint}, argv[4], file, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().message().c_str());
    return 1;
  }
  std::printf("%s %.3f\n", result->c_str(), seconds);
  return 0;
}
