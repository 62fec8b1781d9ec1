#include "archive/entries.h"

#include "base/strings.h"

namespace archive {

namespace {

mode_t modeFor(mode_t stored, std::string_view name) {
  mode_t mode = stored & 0777;
  if (mode == 0) mode = 0644;
  if (isExecutableName(name)) mode |= 0111;
  return mode;
}

}  // namespace

base::Result<void> rejectUnsafeZipEntry(const zipEntry& entry) {
  if (entry.name.empty()) return base::fail(base::error("zip entry has empty name"));
  mode_t type = entry.mode & S_IFMT;
  if (type == S_IFLNK)
    return base::fail(base::errorf("zip symlink entries are not allowed: {}", base::quote(entry.name)));
  bool special = type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
  if (special && !isZipDirectory(entry))
    return base::fail(base::errorf("unsupported zip entry type for {}", base::quote(entry.name)));
  return {};
}

base::Result<void> rejectUnsafeTarEntry(const tarHeader& header) {
  if (header.name.empty()) return base::fail(base::error("tar entry has empty name"));
  if (header.typeflag == 0 || header.typeflag == '0' || header.typeflag == '5') return {};
  return base::fail(
      base::errorf("unsupported tar entry type {} for {}", header.typeflag, base::quote(header.name)));
}

mode_t modeForZip(const zipEntry& entry) { return modeFor(entry.mode, entry.name); }

mode_t modeForTar(const tarHeader& header) { return modeFor(header.mode, header.name); }

bool isExecutableName(std::string_view name) {
  std::string lower = base::to_lower_unicode(name);
  if (lower.starts_with("bin/") || lower.find("/bin/") != std::string::npos) return true;
  size_t slash = lower.rfind('/');
  std::string_view last = std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1);
  return last == "java" || last == "javaw.exe" || last == "java.exe";
}

}  // namespace archive
