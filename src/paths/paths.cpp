/*
 * Computes paths as text and derives the data directory and its layout from them. Clean, Join, Dir
 * and Base work on characters alone, so ".." is folded without regard to symbolic links; Abs adds
 * the working directory where needed. SafeJoin builds on these to keep a relative path below a
 * root. AppDataDir yields a directory that can serve as the root for NewLayout, which merely fills
 * in strings, and Layout::Ensure then creates directories through MkdirAll.
 */
#include "paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "paths/files.h"

namespace paths {

// ---- lexical helpers --------------------------------------------------------------------

namespace {

// Whether Clean would return path unchanged: no empty, "." or ".." element and no
// trailing slash (the root "/" itself aside).
bool alreadyClean(std::string_view path) {
  if (path == "/") return true;
  // path must not be empty, as front() is read; Clean checks this first and Join passes a string
  // holding at least a slash. A false result just sends the path through the full pass, even for
  // "../a", which comes out of it unchanged.
  size_t i = path.front() == '/' ? 1 : 0;
  while (true) {
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (j == path.size()) return true;
    i = j + 1;
  }
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  if (alreadyClean(path)) return std::string(path);
  const bool rooted = path.front() == '/';
  // Used as a stack of views into path: "/a/./b/../../c" pushes a and b, pops both, pushes c and
  // gives "/c".
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1);
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A relative path keeps the ".." elements that have nothing to cancel, so "../../a/.."
      // becomes "../..". Under a root they are dropped, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

// An absolute b does not replace a: "a" and "/b" give "a/b". A ".." in b can climb out of a, as
// "a" and "../b" give "b"; SafeJoin is the one that refuses this.
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a);
  s += '/';
  s.append(b);
  if (alreadyClean(s)) return s;
  return Clean(s);
}

std::string Dir(std::string_view path) {
  // The last slash decides, so "a/b/" gives "a/b" and not "a".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Clean drops the slash itself; only the root keeps it.
  if (slash == 0) return "/";
  return Clean(path.substr(0, slash));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

base::Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means that the buffer is too small, so it is doubled, from 4096 to 8192 and on; other
    // errors end the call.
    if (errno != ERANGE) return base::Fail(base::FromErrno(errno, "getwd"));
    buf.resize(buf.size() * 2);
  }
  return Join(buf.data(), path);
}

// ---- data directory and layout -----------------------------------------------------------

namespace {

base::Result<std::string> homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  // The error comes back as the return value, not in errno. The strings in pw point into buf, so
  // the directory is copied before returning.
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found && found->pw_dir && *found->pw_dir) return std::string(found->pw_dir);
  if (rc != 0) return base::Fail(base::Wrap("$HOME is not defined", base::FromErrno(rc, "getpwuid")));
  return base::Fail(base::NewError("$HOME is not defined"));
}

}  // namespace

base::Result<std::string> AppDataDir(std::string_view appName, std::string_view dataDir) {
  if (!dataDir.empty()) return Abs(dataDir);
  std::string dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    dataHome = xdg;
  } else {
    std::string home = TRY(homeDir());
    dataHome = Join(home, ".local/share");
  }
  return Join(dataHome, appName);
}

// Root keeps the string as given, while the other paths go through Join and come out clean.
Layout NewLayout(const std::string& root) {
  Layout l;
  l.Root = root;
  l.UpdaterDir = Join(root, "updater");
  l.LogsDir = Join(l.UpdaterDir, "logs");
  l.TmpDir = Join(l.UpdaterDir, "tmp");
  l.BackupDir = Join(l.UpdaterDir, "backup");
  l.RuntimesDir = Join(root, "runtimes");
  l.LauncherDir = Join(root, "launcher");
  l.VersionsDir = Join(l.LauncherDir, "versions");
  l.StateFile = Join(l.UpdaterDir, "state.json");
  l.ConfigCacheFile = Join(l.UpdaterDir, kDocumentFileName);
  l.ConfigSignatureCacheFile = Join(l.UpdaterDir, kSignatureFileName);
  l.TrustedRootFile = Join(l.UpdaterDir, "trusted-root.json");
  l.LockFile = Join(l.UpdaterDir, "updater.lock");
  l.PartialDir = Join(l.UpdaterDir, "partial");
  return l;
}

base::Result<void> Layout::Ensure() const {
  for (const std::string* dir :
       {&Root, &UpdaterDir, &LogsDir, &TmpDir, &BackupDir, &RuntimesDir, &LauncherDir, &VersionsDir}) {
    TRY(MkdirAll(*dir, 0755));
  }
  return {};
}

// ---- safe join ---------------------------------------------------------------------------

base::Result<std::string> SafeJoin(std::string_view root, std::string_view relative) {
  if (relative.empty()) return base::Fail(base::NewError("empty path"));
  if (relative.find('\0') != std::string_view::npos)
    return base::Fail(base::NewError("path contains NUL byte"));
  std::string rel(relative);
  // Done before the checks below, so that "\x" is caught as absolute and "..\x" as a climb out of
  // root.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.front() == '/') return base::Fail(base::NewError("absolute path is not allowed"));
  if (rel.size() >= 2 && rel[1] == ':')
    return base::Fail(base::NewError("windows drive path is not allowed"));
  // Clean moves any ".." that is left to the front, so looking at the start is enough: "a/../../b"
  // becomes "../b" and is refused, while a name such as "..a" passes.
  std::string cleaned = Clean(rel);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../"))
    return base::Fail(base::NewError("path traversal is not allowed"));
  // The prefix test below also wants a separator after the root, because "/database/x" starts with
  // "/data" without lying inside it.
  const std::string absRoot = TRY(Abs(root));
  // Both parts are clean and the first is absolute: so is what they join to.
  std::string candidate = Join(absRoot, cleaned);
  // The root "/" already ends in the separator.
  if (candidate.starts_with(absRoot) &&
      (candidate.size() == absRoot.size() || absRoot == "/" || candidate[absRoot.size()] == '/'))
    return candidate;
  return base::Fail(base::NewError("path escapes root"));
}

std::string SafeElement(std::string_view text) {
  auto allowed = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  };
  // Different texts can give the same element: "a b" and "a/b" both become "a_b". An underscore in
  // the text ends a run, so "a_ b" becomes "a__b".
  std::string out;
  bool inRun = false;
  for (unsigned char c : text) {
    if (allowed(c)) {
      out += static_cast<char>(c);
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  return out;
}

}  // namespace paths
