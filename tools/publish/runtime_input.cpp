/*
 * Turns the path an operator gives, directory or archive, into a RuntimeInput with its content
 * read and its runtime root settled. An archive is first extracted into a scratch directory, its
 * links being collected meanwhile and put back only after extraction has ended; from there both
 * kinds of input take the same reading step. The root is then the top of a directory, the one the
 * operator named, or the one inferred from the content. The scratch directory travels in the
 * result next to the content, because an archive's files are still read from it later.
 */
#include "runtime_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "archive/archive.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace publish {

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the suffix. For "a.zip" and ".zip" the comparison starts at 5 - 4 = 1.
bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty TMPDIR counts as unset. mkdtemp replaces the X's inside pattern itself, so the string
// returned is the name of the directory it made.
base::Result<std::string> makeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quellmarch-publish-XXXXXX";
  if (!::mkdtemp(pattern.data())) return base::Fail(base::FromErrno(errno, "mkdtemp", pattern));
  return pattern;
}

// The links of an archive, put back into its unpacked files so that they are read (and
// refused, or made copies) as a directory's links are. Symbolic links first: a hard link may
// name one.
// No link may lie below another link's name, nor a hard link name its target through one:
// putting it in place would follow the other link, perhaps out of the scratch directory.
base::Result<void> refuseLinksBelowLinks(const std::vector<archive::LinkEntry>& links) {
  // All names are gathered before any link is judged, so the order of links in the archive makes
  // no difference to the outcome.
  std::set<std::string> names;
  for (const archive::LinkEntry& link : links) names.insert(paths::Clean(link.Name));
  // Tests only the directories above path, nearest first, not path itself: for "a/b/c" it looks up
  // "a/b", then "a". A hard link may therefore name a symbolic link directly, but not something
  // beneath one.
  auto below = [&names](const std::string& path) -> std::optional<std::string> {
    for (std::string dir = paths::Dir(path); dir != "." && dir != "/" && !dir.empty(); dir = paths::Dir(dir))
      if (names.contains(dir)) return dir;
    return std::nullopt;
  };
  for (const archive::LinkEntry& link : links) {
    const std::string name = paths::Clean(link.Name);
    std::optional<std::string> through = below(name);
    // A symbolic link's target is just stored as text, while a hard link's is resolved on disk at
    // once. With a symbolic link "lib" and a hard link to "lib/x", the walk from "lib/x" finds
    // "lib" and the archive is refused.
    if (!through && link.kind == archive::LinkEntry::Kind::Hard) through = below(paths::Clean(link.Target));
    if (through)
      return base::Fail(base::Errorf("runtime link {} points to {} through the link {}",
                                     base::Quote(link.Name), base::Quote(link.Target),
                                     base::Quote(*through)));
  }
  return {};
}

base::Result<void> restoreLinks(const std::string& dir, const std::vector<archive::LinkEntry>& links) {
  // The whole list is judged before the first link is made, so a refusal here leaves none of them
  // on disk.
  TRY(refuseLinksBelowLinks(links));
  // Pass 0 makes the symbolic links and pass 1 the hard ones. Within a pass the archive's order
  // holds, so a hard link that names another hard link needs that one earlier in the list.
  for (int pass = 0; pass < 2; ++pass) {
    for (const archive::LinkEntry& link : links) {
      const bool symbolic = link.kind == archive::LinkEntry::Kind::Symbolic;
      if (symbolic != (pass == 0)) continue;
      const std::string at = TRY(paths::SafeJoin(dir, link.Name));
      // The archive may hold no entry of its own for the directory a link lies in.
      TRY(paths::MkdirAll(paths::Dir(at), 0755));
      if (symbolic) {
        // The target is written as the archive gives it, and symlink does not replace an existing
        // name, so a link that repeats an extracted file's name fails here.
        if (::symlink(link.Target.c_str(), at.c_str()) != 0)
          return base::Fail(base::FromErrno(errno, "symlink", at));
        continue;
      }
      auto target = paths::SafeJoin(dir, link.Target);
      if (!target)
        return base::Fail(base::Errorf("runtime link {} points to {}, outside the runtime",
                                       base::Quote(link.Name), base::Quote(link.Target)));
      if (::link(target->c_str(), at.c_str()) != 0) {
        // The link's own directory was made just above, so a missing path here means the target.
        if (errno == ENOENT)
          return base::Fail(base::Errorf("runtime link {} points to {}, which does not exist",
                                         base::Quote(link.Name), base::Quote(link.Target)));
        return base::Fail(base::FromErrno(errno, "link", at));
      }
    }
  }
  return {};
}

base::Result<void> unpack(const std::string& archivePath, const std::string& type, RuntimeInput& in) {
  in.Unpacked = std::make_unique<paths::ScratchDir>(TRY(makeScratch()));
  TRY(in.Unpacked->Create());
  std::vector<archive::LinkEntry> links;
  TRY(archive::ExtractWithLinks(archivePath, type, in.Unpacked->Path(),
                                [&links](const archive::LinkEntry& link) -> base::Result<void> {
                                  // Only collects. No link exists until extraction has returned,
                                  // so no file is written through one.
                                  links.push_back(link);
                                  return {};
                                }));
  TRY(restoreLinks(in.Unpacked->Path(), links));
  return {};
}

bool holdsJava(const RuntimeContent& content, const std::string& root) {
  // Without the case for an empty root the name looked up would be "/bin/java", with a leading
  // slash.
  return FindFile(content, root.empty() ? "bin/java" : root + "/bin/java") != nullptr;
}

}  // namespace

// The comparison is case-sensitive: "jre.ZIP" gives an empty type, which OpenRuntime refuses.
std::string ArchiveTypeOf(const std::string& path) {
  if (endsWith(path, ".tar.gz") || endsWith(path, ".tgz")) return "tar.gz";
  if (endsWith(path, ".zip")) return "zip";
  return "";
}

base::Result<RuntimeInput> OpenRuntime(const std::string& option, const std::string& path,
                                       const std::string& rootDir) {
  RuntimeInput in;
  in.Path = path;
  struct stat st{};
  // stat follows links, so a path that is itself a symbolic link counts as whatever it leads to.
  if (::stat(path.c_str(), &st) != 0)
    return base::Fail(base::Wrap("-" + option, base::FromErrno(errno, "stat", path)));
  std::string top = path;
  if (S_ISDIR(st.st_mode)) {
    if (option == "runtime-archive") return base::Fail(base::Errorf("-{}: {} is a directory", option, path));
  } else if (S_ISREG(st.st_mode)) {
    if (option == "runtime-dir") return base::Fail(base::Errorf("-{}: {} is not a directory", option, path));
    in.ArchiveType = ArchiveTypeOf(path);
    if (in.ArchiveType.empty())
      return base::Fail(base::Errorf("-{} {}: the name must end in .tar.gz, .tgz or .zip", option, path));
    in.ArchiveTime = static_cast<int64_t>(st.st_mtime);
    TRY_WRAP("-" + option + " " + path, unpack(path, in.ArchiveType, in));
    top = in.Unpacked->Path();
  } else {
    return base::Fail(base::Errorf("-{}: {} is neither a directory nor an archive", option, path));
  }
  // Materialized links may repeat files: the limit is the updater's on the packed result.
  in.Content = TRY_WRAP("-" + option + " " + path, ReadRuntimeContent(top, archive::kDefaultMaxFiles));

  // Has to come before the rootDir lookup below. For a directory with bin/java at its top and
  // rootDir "jre", "jre" is where the runtime will be published, and looking for jre/bin/java
  // inside it would fail.
  if (in.ArchiveType.empty() && holdsJava(in.Content, "")) {
    in.Root = "";
    in.Prefix = rootDir;
    return in;
  }
  if (!rootDir.empty()) {
    if (!holdsJava(in.Content, rootDir))
      return base::Fail(
          base::Errorf("-root-dir {}: {} holds no {}/bin/java", base::Quote(rootDir), path, rootDir));
    in.Root = rootDir;
    return in;
  }
  std::optional<std::string> root = InferRoot(in.Content);
  if (!root)
    return base::Fail(
        base::Errorf("-{} {}: no bin/java in it, so no updater could find the runtime", option, path));
  // The inferred root is tested as well, so each successful return has a Root that holds bin/java.
  if (!holdsJava(in.Content, *root))
    return base::Fail(base::Errorf("-{} {}: the runtime root an updater finds, {}, holds no bin/java", option,
                                   path, base::Quote(*root)));
  in.Root = *root;
  return in;
}

}  // namespace publish
