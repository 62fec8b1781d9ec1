// Joining an untrusted relative path (an archive entry name, a listing's path) onto a
// directory. The first input byte picks the directory, the rest is the relative path.
// Properties: a joined path is absolute, clean and inside the directory, and joining its part
// below the directory again gives the same path (unless that part starts like a drive,
// "C:": the drive rule judges a path as written, so "./C:" is a file named "C:" while
// "C:" is refused); a plain relative path (no ".", "..", empty
// segments aside, backslash, drive or NUL) is always accepted and lands where its segments say.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paths/paths.h"
#include "property.h"

namespace {

struct Root {
  std::string given;
  std::string clean;  // the absolute, cleaned form the joined paths must lie in
};

std::string workingDirectory() {
  std::array<char, 4096> buffer{};
  if (getcwd(buffer.data(), buffer.size()) == nullptr) std::abort();
  return buffer.data();
}

const std::vector<Root>& roots() {
  static const std::vector<Root> kRoots = {
      {"/srv/quellmarch/data", "/srv/quellmarch/data"},
      {"/", "/"},
      {"/srv//quellmarch/./runtimes/../launcher/", "/srv/quellmarch/launcher"},
      {"staging/dir", workingDirectory() == "/" ? "/staging/dir" : workingDirectory() + "/staging/dir"},
  };
  return kRoots;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool isCleanAbsolute(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.front() != '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (std::string_view segment : segments(path.substr(1))) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

// The path's non-empty segments joined by "/" when it is a plain relative path; "" otherwise.
std::string plainRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || (rel.size() >= 2 && rel[1] == ':')) return "";
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return "";
  std::string joined;
  for (std::string_view segment : segments(rel)) {
    if (segment == "." || segment == "..") return "";
    if (segment.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Root& root = roots()[data[0] % roots().size()];
  const std::string_view rel(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string prefix = root.clean == "/" ? "/" : root.clean + "/";

  auto joined = paths::SafeJoin(root.given, rel);
  const std::string plain = plainRelative(rel);
  if (!plain.empty()) {
    FUZZ_CHECK(joined.has_value(), "a plain relative path {} was refused below {}: {}", fuzz::Show(rel),
               fuzz::Show(root.given), joined ? "" : joined.error().Message());
    FUZZ_CHECK(*joined == prefix + plain, "{} below {} gave {}, not {}", fuzz::Show(rel),
               fuzz::Show(root.given), fuzz::Show(*joined), fuzz::Show(prefix + plain));
  }
  if (!joined) return 0;

  const std::string& path = *joined;
  FUZZ_CHECK(isCleanAbsolute(path), "{} below {} gave {}, which is not a clean absolute path",
             fuzz::Show(rel), fuzz::Show(root.given), fuzz::Show(path));
  FUZZ_CHECK(path == root.clean || path.starts_with(prefix), "{} below {} gave {}, outside {}",
             fuzz::Show(rel), fuzz::Show(root.given), fuzz::Show(path), fuzz::Show(root.clean));
  if (path.size() > prefix.size() && !(path.size() >= prefix.size() + 2 && path[prefix.size() + 1] == ':')) {
    const std::string below = path.substr(prefix.size());
    auto again = paths::SafeJoin(root.given, below);
    FUZZ_CHECK(again.has_value() && *again == path, "{} below {} gave {}, but its part {} joins to {}",
               fuzz::Show(rel), fuzz::Show(root.given), fuzz::Show(path), fuzz::Show(below),
               again ? fuzz::Show(*again) : again.error().Message());
  }
  return 0;
}
