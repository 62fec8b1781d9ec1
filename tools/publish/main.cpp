// quellmarch-publish: writes a ready update mirror directory for the Quellmarch updater.
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "publish.h"
#include "signing.h"

namespace {

// Reports a failed command on stderr and gives the exit status 1; usage errors return 2 from main
// instead.
int fail(const base::Error& err) {
  std::fprintf(stderr, "quellmarch-publish: %s\n", err.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = publish::ParseCommandLine(args);
  if (!cl) {
    std::fprintf(stderr, "quellmarch-publish: %s\nRun quellmarch-publish -h for usage.\n",
                 cl.error().Message().c_str());
    return 2;
  }
  // Handled before the commands run, so -h works without the options a command requires.
  if (cl->help) {
    std::fputs(publish::kUsage, stdout);
    return 0;
  }
  if (cl->command == publish::Command::Keygen) {
    auto key = publish::Keygen(cl->keygen);
    if (!key) return fail(key.error());
    std::printf("wrote %s (the private key: keep it secret, never on a mirror)\n", key->PrivateFile.c_str());
    std::printf("wrote %s\n", key->PublicFile.c_str());
    std::printf("keyid %s\n", key->KeyID.c_str());
    return 0;
  }
  if (cl->command == publish::Command::Root) {
    auto root = publish::WriteRoot(cl->root);
    if (!root) return fail(root.error());
    for (const std::string& file : root->Files) std::printf("wrote %s\n", file.c_str());
    // Root 1 has no predecessor, so the note starts with version 2; for version 3 it names
    // root/2.json. It is no failure: the root was written and the status stays 0.
    if (!root->PreviousChecked && *cl->root.Version > 1)
      std::printf(
          "note: root/%lld.json is not in %s, so the signatures of the previous root were not checked\n",
          static_cast<long long>(*cl->root.Version - 1), cl->root.OutDir.c_str());
    return 0;
  }
  // Reached when no command word was given, which makes publishing the default.
  auto published = publish::Publish(cl->options);
  if (!published) return fail(published.error());
  std::fputs(publish::Summary(*published).c_str(), stdout);
  return 0;
}
