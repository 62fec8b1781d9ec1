/*
 * Decides from an entry's stored metadata alone, before its data is written, whether it may be
 * unpacked and which permission bits its file gets. The zip and tar checks differ, while both mode
 * functions share one rule; nothing here keeps state or touches the file system.
 */
#include "archive/entries.h"

#include "base/strings.h"

namespace archive {

namespace {

mode_t modeFor(mode_t stored, std::string_view name) {
  mode_t mode = stored & 0777;
  if (mode == 0) mode = 0644;
  // A stored mode of 0 for "bin/tool" becomes 0644 and then 0755.
  if (isExecutableName(name)) mode |= 0111;
  return mode;
}

}  // namespace

base::Result<void> rejectUnsafeZipEntry(const ZipEntry& entry) {
  if (entry.name.empty()) return base::Fail(base::NewError("zip entry has empty name"));
  mode_t type = entry.mode & S_IFMT;
  // Tested ahead of the other special types and without isZipDirectory, so a trailing "/" cannot
  // turn a link into a directory.
  if (type == S_IFLNK)
    return base::Fail(base::Errorf("zip symlink entries are not allowed: {}", base::Quote(entry.name)));
  bool special = type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
  if (special && !isZipDirectory(entry))
    return base::Fail(base::Errorf("unsupported zip entry type for {}", base::Quote(entry.name)));
  return {};
}

base::Result<void> rejectUnsafeTarEntry(const TarHeader& header) {
  if (header.name.empty()) return base::Fail(base::NewError("tar entry has empty name"));
  if (header.typeflag == 0 || header.typeflag == '0' || header.typeflag == '5') return {};
  // typeflag is an int, so '2' is reported as 50.
  return base::Fail(
      base::Errorf("unsupported tar entry type {} for {}", header.typeflag, base::Quote(header.name)));
}

mode_t modeForZip(const ZipEntry& entry) { return modeFor(entry.mode, entry.name); }

mode_t modeForTar(const TarHeader& header) { return modeFor(header.mode, header.name); }

bool isExecutableName(std::string_view name) {
  std::string lower = base::ToLowerUnicode(name);
  if (lower.starts_with("bin/") || lower.find("/bin/") != std::string::npos) return true;
  size_t slash = lower.rfind('/');
  std::string_view last = std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1);
  return last == "java" || last == "javaw.exe" || last == "java.exe";
}

}  // namespace archive
