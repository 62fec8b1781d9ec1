/*
 * Checks that printPaths writes the paths of a layout as key=value lines in a fixed order.
 */
#include "app/print_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace app {
namespace {

TEST(PrintPathsTest, FiveLinesInOrder) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buf, &size);
  ASSERT_NE(out, nullptr);
  printPaths(paths::NewLayout("/data/Q"), out);
  // The stream brings buf and size up to date only when flushed or closed, so close before reading
  // them.
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  EXPECT_EQ(text,
            "root=/data/Q\n"
            "launcher=/data/Q/launcher\n"
            "versions=/data/Q/launcher/versions\n"
            "runtimes=/data/Q/runtimes\n"
            "logs=/data/Q/updater/logs\n");
}

}  // namespace
}  // namespace app
