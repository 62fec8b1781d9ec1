/*
 * Turns a runtime directory into a flat, ordered list of entries and derives everything else from
 * that list. ReadRuntimeContent runs a Reader, whose list method recurses through directories and
 * calls resolve whenever it meets a link, so the result holds no links at all. The remaining
 * functions only read a RuntimeContent and leave the disk alone. InferRoot yields a root in the
 * form Subtree takes, and Subtree gives new relative paths, so a digest taken before it differs
 * from one taken after it unless the root is "". Entry order matters to InferRoot, which takes the
 * first match, and to ContentDigest, which hashes in sequence.
 */
#include "runtime_content.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>

#include "base/decimal.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "security/security.h"

namespace publish {

namespace {

// Symbolic links followed while resolving one link, as the kernel's limit.
constexpr int kMaxLinkHops = 40;

base::Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::Fail(base::FromErrno(errno, "open", dir));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::FromErrno(err, "read", dir));
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::string> readLink(const std::string& path) {
  std::string target(4096, '\0');
  // readlink writes no terminating zero; the returned count alone gives the length.
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return base::Fail(base::FromErrno(errno, "readlink", path));
  target.resize(static_cast<size_t>(n));
  return target;
}

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Pushed in reverse so the parts come out in reading order: "../lib" put before a pending "x"
// gives "..", "lib", "x".
void pushFront(std::deque<std::string>& pending, const std::string& path) {
  std::vector<std::string> parts = base::Split(path, '/');
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
}

class Reader {
 public:
  Reader(std::string root, int maxEntries) : root_(std::move(root)), maxEntries_(maxEntries) {}

  // real is the link-free path being read, out the path players see. They part below a link: with
  // "a/l" pointing to "../p", the file "p/f" is read at real "p" and listed as "a/l/f".
  base::Result<void> list(const std::string& real, const std::string& out,
                          std::vector<ContentEntry>& entries) {
    const std::string dir = real.empty() ? root_ : paths::Join(root_, real);
    onStack_.insert(real);
    for (const std::string& name : TRY(sortedNames(dir))) {
      const std::string childReal = real.empty() ? name : real + "/" + name;
      const std::string childOut = out.empty() ? name : out + "/" + name;
      std::string source = childReal;
      struct stat st{};
      TRY(lstatAt(source, st));
      if (S_ISLNK(st.st_mode)) {
        source = TRY(resolve(childReal));
        // The second lstat replaces the link's own data, so kind, mode, size and time below are
        // the target's.
        TRY(lstatAt(source, st));
        if (S_ISDIR(st.st_mode) && holds(source, childReal)) {
          return base::Fail(base::Errorf("runtime link {} points to {}, a directory that holds it",
                                         base::Quote(childReal),
                                         base::Quote(TRY(readLink(full(childReal))))));
        }
      }
      // Tested before the entry is added or hashed, so exactly maxEntries pass. The entries vector
      // is shared by the whole recursion, and each copy made through a link counts again.
      if (static_cast<int>(entries.size()) >= maxEntries_)
        return base::Fail(
            base::Errorf("the runtime holds more than {} entries, more than updaters accept", maxEntries_));
      ContentEntry entry{.Path = childOut,
                         .IsDir = false,
                         .Mode = static_cast<mode_t>(st.st_mode & 07777),
                         .Size = 0,
                         .MTime = static_cast<int64_t>(st.st_mtime),
                         .Source = {},
                         .SHA256 = {}};
      if (S_ISDIR(st.st_mode)) {
        entry.IsDir = true;
        // Added before the recursion, which keeps parents ahead of their contents.
        entries.push_back(entry);
        TRY(list(source, childOut, entries));
      } else if (S_ISREG(st.st_mode)) {
        entry.Size = static_cast<int64_t>(st.st_size);
        entry.Source = full(source);
        entry.SHA256 = TRY(security::SHA256File(entry.Source));
        entries.push_back(std::move(entry));
      } else {
        return base::Fail(base::Errorf("runtime holds a special file at {}", base::Quote(childReal)));
      }
    }
    // Two sibling links to one directory are both copied, because it leaves the set once its
    // listing ends.
    onStack_.erase(real);
    return {};
  }

 private:
  std::string full(const std::string& rel) const { return rel.empty() ? root_ : paths::Join(root_, rel); }

  base::Result<void> lstatAt(const std::string& rel, struct stat& st) const {
    if (::lstat(full(rel).c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "lstat", full(rel)));
    return {};
  }

  // A directory being listed, or an ancestor of one, holds the link: a copy would never end.
  bool holds(const std::string& dir, const std::string& link) const {
    // The prefix test covers ancestors that were never listed on the way: if "a/l" jumps to "p/q",
    // then "p" is not in onStack_, yet "p/q/m" pointing to ".." must still be refused.
    return dir.empty() || onStack_.contains(dir) || link.starts_with(dir + "/");
  }

  // The path inside the root, without links, that the link at rel (itself inside the root,
  // reached without links) resolves to; "" for the root itself.
  base::Result<std::string> resolve(const std::string& rel) const {
    // Walks the target part by part, keeping current free of links. For "bin/java" pointing to
    // "../jre/bin/java", where "jre" links to "v1", current goes from "bin" to empty, "jre" is
    // replaced by "v1", and the result is "v1/bin/java".
    const std::string first = TRY(readLink(full(rel)));
    auto outside = [&] {
      return base::Fail(base::Errorf("runtime link {} points to {}, outside the runtime", base::Quote(rel),
                                     base::Quote(first)));
    };
    std::vector<std::string> current = base::Split(paths::Dir(rel), '/');
    if (current.size() == 1 && current[0] == ".") current.clear();
    std::deque<std::string> pending;
    // An absolute target is refused even if it names a place inside the root, since it would not
    // hold once the runtime is moved.
    if (first.empty() || first.front() == '/') return outside();
    pushFront(pending, first);
    int hops = 0;
    while (!pending.empty()) {
      std::string part = pending.front();
      pending.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Climbing above the root fails at once, even if later parts would lead back in.
        if (current.empty()) return outside();
        current.pop_back();
        continue;
      }
      current.push_back(part);
      struct stat st{};
      if (::lstat(full(joinParts(current)).c_str(), &st) != 0) {
        return base::Fail(base::Errorf("runtime link {} points to {}, which does not exist", base::Quote(rel),
                                       base::Quote(first)));
      }
      if (!S_ISLNK(st.st_mode)) continue;
      // Ends cycles such as two links naming each other. The link at rel is not counted itself.
      if (++hops > kMaxLinkHops)
        return base::Fail(base::Errorf("runtime link {} points to {} through more than {} links",
                                       base::Quote(rel), base::Quote(first), kMaxLinkHops));
      const std::string next = TRY(readLink(full(joinParts(current))));
      // A link's target is relative to the directory holding it, so its own name goes first.
      current.pop_back();
      if (next.empty() || next.front() == '/') return outside();
      pushFront(pending, next);
    }
    return joinParts(current);
  }

  std::string root_;
  int maxEntries_;
  std::set<std::string> onStack_;
};

}  // namespace

base::Result<RuntimeContent> ReadRuntimeContent(const std::string& dir, int maxEntries) {
  RuntimeContent content;
  Reader reader(dir, maxEntries);
  TRY(reader.list("", "", content.Entries));
  return content;
}

// "jdk/bin/java" gives "jdk", and "bin/java" gives "".
std::optional<std::string> InferRoot(const RuntimeContent& content) {
  for (const ContentEntry& e : content.Entries) {
    if (e.IsDir) continue;
    const std::string name = paths::Base(e.Path);
    if (name != "java" && name != "javaw.exe" && name != "java.exe") continue;
    const std::string parent = paths::Dir(e.Path);
    if (paths::Base(parent) != "bin") continue;
    const std::string root = paths::Dir(parent);
    return root == "." ? "" : root;
  }
  return std::nullopt;
}

// The pointer refers into content.Entries and lasts only as long as that vector is unchanged. The
// path must match byte for byte.
const ContentEntry* FindFile(const RuntimeContent& content, const std::string& path) {
  for (const ContentEntry& e : content.Entries)
    if (!e.IsDir && e.Path == path) return &e;
  return nullptr;
}

RuntimeContent Subtree(const RuntimeContent& content, const std::string& root) {
  if (root.empty()) return content;
  RuntimeContent out;
  // The slash keeps "jre" from matching "jre-old/x" and leaves out the root's own entry.
  const std::string prefix = root + "/";
  for (const ContentEntry& e : content.Entries) {
    if (!e.Path.starts_with(prefix)) continue;
    ContentEntry rebased = e;
    rebased.Path = e.Path.substr(prefix.size());
    out.Entries.push_back(std::move(rebased));
  }
  return out;
}

std::string ContentDigest(const RuntimeContent& content) {
  security::SHA256 hash;
  for (const ContentEntry& e : content.Entries) {
    // Lengths first, so that no name can pass for another entry.
    std::string line = e.IsDir ? fmt::format("d {:o} {}:{}\n", e.Mode, e.Path.size(), e.Path)
                               : fmt::format("f {:o} {} {}:{}\n", e.Mode, e.SHA256, e.Path.size(), e.Path);
    hash.Update(line.data(), line.size());
  }
  return hash.HexDigest();
}

base::Result<int64_t> PackingTime(const RuntimeContent& content, std::optional<int64_t> fallback) {
  // An empty variable counts as unset.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    std::string_view text(epoch);
    auto value = base::ParseDecimal<int64_t>(text);
    if (!value || *value < 0)
      return base::Fail(base::Errorf("SOURCE_DATE_EPOCH {} is not a number of seconds", base::Quote(text)));
    return *value;
  }
  if (fallback) return *fallback;
  // Starting at zero means content without files yields 0, and times before 1970 never show.
  int64_t newest = 0;
  for (const ContentEntry& e : content.Entries)
    if (!e.IsDir) newest = std::max(newest, e.MTime);
  return newest;
}

}  // namespace publish
