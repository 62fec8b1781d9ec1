// quellmarch-publish: writes a ready update mirror directory for the Quellmarch updater.
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "publish.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = publish::ParseCommandLine(args);
  if (!cl) {
    std::fprintf(stderr, "quellmarch-publish: %s\nRun quellmarch-publish -h for usage.\n",
                 cl.error().Message().c_str());
    return 2;
  }
  if (cl->help) {
    std::fputs(publish::kUsage, stdout);
    return 0;
  }
  auto published = publish::Publish(cl->options);
  if (!published) {
    std::fprintf(stderr, "quellmarch-publish: %s\n", published.error().Message().c_str());
    return 1;
  }
  for (const std::string& file : published->Files) std::printf("wrote %s\n", file.c_str());
  std::printf("published sequence %lld: %s\n", static_cast<long long>(published->Sequence),
              published->Document.c_str());
  return 0;
}
