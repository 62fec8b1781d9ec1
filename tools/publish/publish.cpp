/*
 * Plans a whole publication first and writes it afterwards. plan checks the options, hashes the
 * launcher, loads the signing keys, reads the document already in the mirror and lets planRuntimes
 * turn each source into PlannedRuntime entries with their payload files. Publish builds the new
 * document from that Plan, signs it and checks the signatures in memory, then writes payload,
 * document and signature file in this order. Errors found while planning or signing therefore come
 * before these writes. Summary turns the result into the text main prints.
 */
#include "publish.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <tuple>

#include "archive/archive.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "config/documents.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "platform.h"
#include "runtime_input.h"
#include "runtime_pack.h"
#include "security/security.h"
#include "signing.h"
#include "trust/signing.h"

namespace publish {

namespace {

// stat follows links, so a link to a regular file passes. The option name goes into each error to
// tell the user which argument was wrong.
base::Result<void> requireFile(const std::string& option, const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Wrap("-" + option, base::FromErrno(errno, "stat", path)));
  }
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("-{}: {} is not a regular file", option, path));
  return {};
}

// A relative path the updater's safe join accepts and that stays where it is put.
base::Result<void> requireRelativePath(const std::string& option, const std::string& path) {
  if (auto joined = paths::SafeJoin("/mirror", path); !joined) {
    return base::Fail(base::Wrap("-" + option + " " + base::Quote(path), joined.error()));
  }
  // A path that differs from its clean form is refused, not rewritten, so the document carries
  // exactly what the user typed.
  if (paths::Clean(path) != path) {
    return base::Fail(base::Errorf("-{} {}: write it in clean form, {}", option, base::Quote(path),
                                   base::Quote(paths::Clean(path))));
  }
  return {};
}

// alreadyThere compares this text with a digest from security::SHA256File, so both must write
// digests in the same form.
std::string sha256Of(std::string_view bytes) {
  security::SHA256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// One file of the mirror: bytes held in memory, or a copy of Source.
struct PayloadFile {
  std::string Remote;
  std::string Bytes;
  // Empty marks a file held in Bytes; writePayload chooses by this field.
  std::string Source;
  int64_t Size = 0;
  std::string SHA256;
};

// Size and digest are taken from f.Bytes, because the parameter has been moved from by then.
PayloadFile fromBytes(std::string remote, std::string bytes) {
  PayloadFile f{
      .Remote = std::move(remote), .Bytes = std::move(bytes), .Source = {}, .Size = 0, .SHA256 = {}};
  f.Size = static_cast<int64_t>(f.Bytes.size());
  f.SHA256 = sha256Of(f.Bytes);
  return f;
}

models::FileSpec specOf(const PayloadFile& f) {
  models::FileSpec spec;
  spec.Name = paths::Base(f.Remote);
  spec.RemotePath = f.Remote;
  spec.Size = f.Size;
  spec.SHA256 = f.SHA256;
  return spec;
}

struct PlannedRuntime {
  models::RuntimeSpec Spec;  // complete, its platform included
  std::string Form;
  std::vector<PayloadFile> Files;  // a tree's listing last
  // For an archive its size; for a freshly planned tree the sum of its files without the listing,
  // whose own size is in Spec.File.
  int64_t PayloadSize = 0;
  // Set for a runtime taken over from the published document; its Files are empty, so nothing is
  // written for it.
  bool Kept = false;
};

struct Plan {
  std::string mirror;
  std::string documentPath;
  int64_t sequence = 0;
  std::optional<config::Config> published;  // the document already in the mirror
  std::string launcherName;
  PayloadFile launcher;
  std::vector<RuntimeInput> inputs;  // kept open: trees are copied from them
  std::vector<PlannedRuntime> runtimes;
  std::vector<security::PrivateKey> signingKeys;
  std::optional<trust::Root> newestRoot;  // the mirror's, which the document must satisfy
};

// The document already in the mirror; none when there is none.
base::Result<std::optional<config::Config>> publishedDocument(const std::string& documentPath) {
  struct stat st{};
  // Only a missing file means a first publication. After another stat error the read is still
  // tried and decides; taking such an error for a missing document would restart the sequence at
  // 1.
  if (::stat(documentPath.c_str(), &st) != 0 && errno == ENOENT) return std::optional<config::Config>{};
  auto read = [&]() -> base::Result<config::Config> {
    std::string text = TRY(paths::ReadFile(documentPath));
    config::Config existing;
    TRY(config::DecodeConfigOnto(text, existing));
    return existing;
  };
  auto doc = read();
  if (!doc) return base::Fail(base::Wrap("read the published document", doc.error()));
  return std::optional<config::Config>(std::move(*doc));
}

struct Source {
  std::string option;  // "runtime-dir", "runtime-archive" or "runtime"
  std::string path;
  std::vector<Platform> platforms;  // empty: the one bin/java is built for
};

base::Result<void> checkLimits(const RuntimeContent& content, const std::string& prefix,
                               const std::string& path) {
  // The directories of the prefix count as entries too: "jdk/jre" starts the count at 2.
  int64_t entries = prefix.empty() ? 0 : static_cast<int64_t>(base::Split(prefix, '/').size());
  int64_t bytes = 0;
  for (const ContentEntry& e : content.Entries) {
    ++entries;
    bytes += e.Size;
  }
  if (entries > archive::kDefaultMaxFiles)
    return base::Fail(base::Errorf("{}: the runtime holds {} entries; updaters accept at most {}", path,
                                   entries, archive::kDefaultMaxFiles));
  if (bytes > archive::kDefaultMaxTotalBytes)
    return base::Fail(base::Errorf("{}: the runtime holds {} bytes; updaters accept at most {}", path, bytes,
                                   archive::kDefaultMaxTotalBytes));
  return {};
}

// True when the payload the mirror holds for the published runtime old has exactly content
// (as the updater unpacks it). A payload that is missing or unreadable holds nothing.
base::Result<bool> publishedHolds(const std::string& mirror, const models::RuntimeSpec& old,
                                  const RuntimeContent& content) {
  if (old.File.RemotePath.empty()) return false;
  const std::string at = paths::Join(mirror, old.File.RemotePath);
  if (old.ArchiveType == "tree") {
    auto text = paths::ReadFile(at);
    if (!text) return false;
    auto listing = models::Decode<models::RuntimeTreeManifest>(*text);
    if (!listing) return false;
    // The listing names files only, so the directories of content are left out. The order counts
    // in the comparison, and of the mode only whether an execute bit is set: 0755 and 0744 are
    // alike, 0644 is not.
    std::vector<std::tuple<std::string, int64_t, std::string, bool>> published, wanted;
    for (const models::RuntimeTreeFile& f : listing->Files)
      published.emplace_back(f.Path, f.Size, f.SHA256, f.Executable);
    for (const ContentEntry& e : content.Entries)
      if (!e.IsDir) wanted.emplace_back(e.Path, e.Size, e.SHA256, (e.Mode & 0111) != 0);
    return published == wanted;
  }
  // Compares the content inside the archive, not its bytes, so one packed at another time can
  // still match. The published root is passed on to look at the same subtree.
  auto in = OpenRuntime("runtime-archive", at, old.RootDir);
  if (!in) return false;
  return ContentDigest(Subtree(in->Content, in->Root)) == ContentDigest(content);
}

// The runtimes one source gives: one per platform, all naming one payload.
base::Result<std::vector<PlannedRuntime>> planRuntime(const PublishOptions& o, const Source& src, Plan& p) {
  const std::string where = "-" + src.option + " " + src.path;
  // The input goes into the plan because a tree's files are copied from it only in writePayload,
  // long after this call. The reference points at that vector element and stays valid only while
  // nothing else is appended to p.inputs.
  RuntimeInput& in = p.inputs.emplace_back(TRY(OpenRuntime(src.option, src.path, o.RootDir)));
  const RuntimeContent content = Subtree(in.Content, in.Root);
  const ContentEntry* java = FindFile(content, "bin/java");
  // Empty when bin/java is no ELF program, such as a script; the platform must then be named. An
  // ELF for another machine is an error even when a platform is named.
  const std::optional<Platform> built = TRY_WRAP(where, PlatformOfProgram(java->Source));
  if (!built && src.platforms.empty())
    return base::Fail(
        base::Errorf("{}: its bin/java is no ELF program, so it tells no platform; name one with "
                     "-platform or -runtime PLATFORM=PATH",
                     where));

  std::vector<Platform> platforms = src.platforms.empty() ? std::vector<Platform>{*built} : src.platforms;
  for (const Platform& platform : platforms) {
    TRY(RequireSelectable(platform));
    // When bin/java tells its platform, every named one must equal it, so offering one runtime for
    // two different platforms works only with a bin/java that is no ELF program.
    if (built && PlatformName(platform) != PlatformName(*built))
      return base::Fail(base::Errorf("{}: the platform {} contradicts its bin/java, which is built for {}",
                                     where, PlatformName(platform), PlatformName(*built)));
  }

  const std::string version = !o.RuntimeVersion.empty() ? o.RuntimeVersion : ReadJavaVersion(content);
  if (version.empty())
    return base::Fail(
        base::Errorf("-runtime-version is required: {} has no JAVA_VERSION in its release file", src.path));
  const std::string digest = ContentDigest(content);
  // The digest part ties the identifier to the content: version "21.0.2" and a digest starting
  // with 9f3c01ab give java-21.0.2-9f3c01ab, and changed content normally gets another name.
  const std::string id = !o.RuntimeID.empty() ? o.RuntimeID : "java-" + version + "-" + digest.substr(0, 8);
  // Either name would put the payload into the runtimes directory itself or above it instead of
  // into a directory of its own.
  if (paths::SafeElement(id) == "." || paths::SafeElement(id) == "..")
    return base::Fail(base::Errorf("-runtime-id {} cannot name a directory", base::Quote(id)));
  const std::string targetDir = o.TargetDir.empty() ? paths::SafeElement(id) : o.TargetDir;
  // Checked here as well as in plan, since the default made from the identifier is not known
  // there.
  TRY(requireRelativePath("target-dir", targetDir));

  std::string form = !o.RuntimeFormat.empty()  ? o.RuntimeFormat
                     : !in.ArchiveType.empty() ? in.ArchiveType
                                               : "tar.gz";
  if (form != "tar.gz" && form != "zip" && form != "tree")
    return base::Fail(
        base::Errorf("-runtime-format {} is none of \"tar.gz\", \"zip\" and \"tree\"", base::Quote(form)));
  // For a directory with the runtime on top, Root is empty and the input's Prefix names the
  // directory to pack below; otherwise the path where the runtime was found is kept.
  const std::string prefix = in.ArchiveType.empty() && in.Root.empty() ? in.Prefix : in.Root;
  TRY(checkLimits(content, prefix, src.path));
  // This one time goes into the archive or the listing instead of a fresh look at the clock, so
  // that packing the same content again can give the same bytes. An archive source hands in its
  // own time, a directory none.
  const int64_t time =
      TRY(PackingTime(content, in.ArchiveType.empty() ? std::nullopt : std::optional(in.ArchiveTime)));

  PlannedRuntime rt;
  rt.Form = form;
  rt.Spec.ID = id;
  rt.Spec.Vendor = o.RuntimeVendor;
  rt.Spec.Version = version;
  rt.Spec.TargetDir = targetDir;
  rt.Spec.ArchiveType = form;
  const std::string base = "runtimes/" + paths::SafeElement(id);
  if (form != "tree") {
    const std::string remote = base + "/" + paths::SafeElement(id) + (form == "zip" ? ".zip" : ".tar.gz");
    // Packed in memory, because the spec needs the size and digest before anything is written.
    PayloadFile archive = fromBytes(
        remote, TRY_WRAP(where, PackRuntime(content, prefix,
                                            form == "zip" ? ArchiveForm::Zip : ArchiveForm::TarGz, time)));
    rt.Spec.RootDir = prefix;
    rt.Spec.File = specOf(archive);
    rt.PayloadSize = archive.Size;
    rt.Files.push_back(std::move(archive));
  } else {
    // Every file below the listing's directory, the listing after them.
    const std::string treeDir = base + "/tree";
    models::RuntimeTreeManifest listing;
    listing.Schema = 1;
    listing.GeneratedAt = base::RFC3339UTC(std::chrono::system_clock::time_point(std::chrono::seconds(time)));
    listing.RootDir = prefix;
    for (const ContentEntry& e : content.Entries) {
      if (e.IsDir) continue;
      // Only the top-level name collides with the listing; "conf/tree.json" is accepted.
      if (e.Path == "tree.json")
        return base::Fail(base::Errorf("{}/tree.json would overwrite the tree listing", src.path));
      rt.Files.push_back(PayloadFile{.Remote = treeDir + "/" + e.Path,
                                     .Bytes = {},
                                     .Source = e.Source,
                                     .Size = e.Size,
                                     .SHA256 = e.SHA256});
      rt.PayloadSize += e.Size;
      listing.Files.push_back(models::RuntimeTreeFile{e.Path, e.Size, e.SHA256, (e.Mode & 0111) != 0});
    }
    // The listing comes last, so that Publish writes the files before it, and the next line relies
    // on finding it at the back.
    rt.Files.push_back(fromBytes(treeDir + "/tree.json", models::Encode(listing)));
    // The document names the listing alone; the listing in turn carries the size and digest of
    // every file.
    rt.Spec.File = specOf(rt.Files.back());
  }

  // The identifier already published: the same content keeps the published payload (packed
  // at another time it would be other bytes under the same name, and mirrors synced at other
  // moments would pair documents and payloads that disagree); other content under an
  // explicit identifier would leave every player who has it on the old runtime.
  if (p.published) {
    for (const models::RuntimeSpec& old : p.published->Manifest.Runtimes) {
      if (old.ID != id) continue;
      // With a derived identifier another form is just another payload beside the published one,
      // so the search goes on; an explicit identifier must be changed by the user.
      if (old.ArchiveType != rt.Spec.ArchiveType) {
        if (o.RuntimeID.empty()) continue;
        return base::Fail(
            base::Errorf("-runtime-id {} is already published in {} as {}; give the runtime in "
                         "another form a new -runtime-id, or leave -runtime-id out",
                         base::Quote(id), p.documentPath, old.ArchiveType));
      }
      // The same bytes: the fresh plan stands, and alreadyThere later skips the file when the
      // mirror still holds it.
      if (old.File.SHA256 == rt.Spec.File.SHA256) break;
      // Takes over the published spec and drops the files just planned, so the payload in the
      // mirror keeps its bytes and digest.
      if (TRY(publishedHolds(p.mirror, old, content))) {
        rt.Spec = old;
        rt.Files.clear();
        rt.PayloadSize = old.File.Size;
        rt.Kept = true;
        break;
      }
      // A derived identifier can get here when the mirror has lost its payload; the fresh one is
      // then written under that name.
      if (!o.RuntimeID.empty())
        return base::Fail(
            base::Errorf("-runtime-id {} already names other content in {} (sha256 {}): players that have it "
                         "would keep the old "
                         "runtime; give the changed runtime a new -runtime-id, or leave -runtime-id out",
                         base::Quote(id), p.documentPath, old.File.SHA256));
    }
  }

  std::vector<PlannedRuntime> out;
  // The copies name the same remote files, and Publish writes each path once. The platform fields
  // are set last, over those a kept spec may bring along.
  for (const Platform& platform : platforms) {
    PlannedRuntime each = rt;
    each.Spec.OS = platform.OS;
    each.Spec.Arch = platform.Arch;
    out.push_back(std::move(each));
  }
  return out;
}

base::Result<void> planRuntimes(const PublishOptions& o, Plan& p) {
  std::vector<Source> sources;
  if (!o.RuntimeDir.empty() && !o.RuntimeArchive.empty())
    return base::Fail(base::NewError("give exactly one of -runtime-dir and -runtime-archive"));
  if (!o.RuntimeDir.empty()) sources.push_back({"runtime-dir", o.RuntimeDir, o.Platforms});
  if (!o.RuntimeArchive.empty()) sources.push_back({"runtime-archive", o.RuntimeArchive, o.Platforms});
  // -platform applies to -runtime-dir and -runtime-archive only; without either it would have no
  // effect, so it is refused.
  if (sources.empty() && !o.Platforms.empty())
    return base::Fail(
        base::NewError("-platform needs -runtime-dir or -runtime-archive; with -runtime, the "
                       "platform comes before the path"));
  for (const RuntimeSource& r : o.Runtimes) sources.push_back({"runtime", r.Path, {r.platform}});
  // These options would apply to every source, giving different runtimes one identifier,
  // directory, version or root. A -runtime-dir together with one -runtime already makes 2 sources.
  if (sources.size() > 1) {
    for (const auto& [set, name] :
         {std::pair{!o.RuntimeID.empty(), "-runtime-id"}, std::pair{!o.TargetDir.empty(), "-target-dir"},
          std::pair{!o.RuntimeVersion.empty(), "-runtime-version"},
          std::pair{!o.RootDir.empty(), "-root-dir"}}) {
      if (set)
        return base::Fail(
            base::Errorf("{} names one runtime and cannot be used with {} runtimes", name, sources.size()));
    }
  }

  if (sources.empty()) {
    // The common release: a new launcher with the runtimes already published.
    if (!p.published || p.published->Manifest.Runtimes.empty())
      return base::Fail(
          base::Errorf("no runtime: give -runtime-dir, -runtime-archive or -runtime PLATFORM=PATH ({} "
                       "holds no document whose runtimes could be kept)",
                       p.mirror));
    for (const models::RuntimeSpec& old : p.published->Manifest.Runtimes) {
      // Checks only that the named file exists; its digest is not computed.
      if (!old.File.RemotePath.empty()) {
        struct stat st{};
        const std::string at = paths::Join(p.mirror, old.File.RemotePath);
        if (::stat(at.c_str(), &st) != 0)
          return base::Fail(base::Errorf("the published runtime {} for {}/{} names {}, which is not in {}",
                                         base::Quote(old.ID), old.OS, old.Arch, old.File.RemotePath,
                                         p.mirror));
      }
      PlannedRuntime kept;
      kept.Spec = old;
      kept.Form = old.ArchiveType;
      kept.PayloadSize = old.File.Size;
      kept.Kept = true;
      p.runtimes.push_back(std::move(kept));
    }
    return {};
  }

  std::vector<PlannedRuntime> fresh;
  std::set<std::string> platforms;
  for (const Source& src : sources) {
    for (PlannedRuntime& rt : TRY(planRuntime(o, src, p))) {
      const std::string name = rt.Spec.OS + "/" + rt.Spec.Arch;
      if (!platforms.insert(name).second)
        return base::Fail(
            base::Errorf("two runtimes for {}: one document carries one runtime per platform", name));
      // The identifier decides the payload's path, so two different payloads of one form would
      // overwrite each other. The same payload for several platforms is accepted.
      for (const PlannedRuntime& other : fresh) {
        if (other.Spec.ID == rt.Spec.ID && other.Spec.File.SHA256 != rt.Spec.File.SHA256)
          return base::Fail(
              base::Errorf("two runtimes of other content share the identifier {}", base::Quote(rt.Spec.ID)));
      }
      fresh.push_back(std::move(rt));
    }
  }
  // Runtimes of platforms not named now stay as published, in their place.
  std::set<std::string> placed;
  if (p.published) {
    // Published linux/386 and linux/amd64 with new runtimes for linux/amd64 and linux/arm64 give
    // this order: 386 kept, amd64 replaced in its place, arm64 added at the end.
    for (const models::RuntimeSpec& old : p.published->Manifest.Runtimes) {
      const std::string name = old.OS + "/" + old.Arch;
      if (!platforms.contains(name)) {
        PlannedRuntime kept;
        kept.Spec = old;
        kept.Form = old.ArchiveType;
        kept.PayloadSize = old.File.Size;
        kept.Kept = true;
        p.runtimes.push_back(std::move(kept));
        continue;
      }
      // If the published document lists a platform twice, the first place gets the new runtime and
      // the others are dropped.
      if (!placed.insert(name).second) continue;
      // Copies instead of moving, since the loop after this one reads the platform of every fresh
      // runtime again; an emptied one would look unplaced and be added.
      for (PlannedRuntime& rt : fresh)
        if (rt.Spec.OS + "/" + rt.Spec.Arch == name) p.runtimes.push_back(rt);
    }
  }
  for (PlannedRuntime& rt : fresh)
    if (!placed.contains(rt.Spec.OS + "/" + rt.Spec.Arch)) p.runtimes.push_back(std::move(rt));
  return {};
}

// Checks the options before it opens files, so a wrong one is reported before the launcher is
// hashed or a runtime is read.
base::Result<Plan> plan(const PublishOptions& o) {
  Plan p;
  if (o.OutDir.empty()) return base::Fail(base::NewError("-out is required"));
  if (o.Version.empty()) return base::Fail(base::NewError("-version is required"));
  if (o.Channel.empty()) return base::Fail(base::NewError("-channel must not be empty"));
  if (o.LauncherJar.empty()) return base::Fail(base::NewError("-launcher-jar is required"));
  if (o.Sequence && *o.Sequence < 1)
    return base::Fail(base::Errorf("-sequence must be at least 1, not {}", *o.Sequence));
  // Only what updaters read as a time, or every updater would refuse the document.
  if (!o.ValidUntil.empty() && !config::CheckValidUntilForm(o.ValidUntil)) {
    return base::Fail(base::Errorf("-valid-until {} is not an RFC 3339 time such as 2030-01-01T00:00:00Z",
                                   base::Quote(o.ValidUntil)));
  }
  for (const std::string& url : o.BaseURLs) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
      return base::Fail(base::Errorf("-base-url {} must start with https:// or http://", base::Quote(url)));
    }
  }
  if (!o.RootDir.empty()) TRY(requireRelativePath("root-dir", o.RootDir));
  if (!o.TargetDir.empty()) TRY(requireRelativePath("target-dir", o.TargetDir));
  if (!o.RuntimeFormat.empty() && o.RuntimeFormat != "tar.gz" && o.RuntimeFormat != "zip" &&
      o.RuntimeFormat != "tree")
    return base::Fail(base::Errorf("-runtime-format {} is none of \"tar.gz\", \"zip\" and \"tree\"",
                                   base::Quote(o.RuntimeFormat)));
  for (const Platform& platform : o.Platforms) TRY(RequireSelectable(platform));
  for (const RuntimeSource& r : o.Runtimes) TRY(RequireSelectable(r.platform));

  p.mirror = TRY(paths::Abs(o.OutDir));
  p.documentPath = paths::Join(p.mirror, paths::kDocumentFileName);

  TRY(requireFile("launcher-jar", o.LauncherJar));
  p.launcherName = o.LauncherName.empty() ? paths::Base(o.LauncherJar) : o.LauncherName;
  // The name becomes the last part of a mirror path, so a slash or a dot name would move the file
  // elsewhere.
  if (p.launcherName.find('/') != std::string::npos || p.launcherName == "." || p.launcherName == "..") {
    return base::Fail(
        base::Errorf("-launcher-name {} must be a plain file name", base::Quote(p.launcherName)));
  }
  // The digest is taken now and goes into the document; writePayload compares it again when the
  // jar is copied.
  p.launcher = PayloadFile{.Remote = "launcher/" + paths::SafeElement(o.Version) + "/" + p.launcherName,
                           .Bytes = {},
                           .Source = o.LauncherJar,
                           .Size = 0,
                           .SHA256 = TRY(security::SHA256File(o.LauncherJar))};
  struct stat st{};
  if (::stat(o.LauncherJar.c_str(), &st) == 0) p.launcher.Size = static_cast<int64_t>(st.st_size);

  p.signingKeys = TRY(LoadSigningKeys(o.SignKeys));
  p.newestRoot = TRY(NewestRoot(p.mirror));
  // Keys without a root are allowed: the document is then signed, with no threshold to check.
  if (p.newestRoot && p.signingKeys.empty())
    return base::Fail(
        base::Errorf("{} holds root {}: updaters that trust it refuse an unsigned document; "
                     "sign it with -sign-key",
                     p.mirror, p.newestRoot->Version));

  p.published = TRY(publishedDocument(p.documentPath));
  const int64_t previous = p.published ? p.published->Manifest.Sequence : 0;
  // After sequence 7 the default is 8; an explicit 7 publishes again under the same number and 6
  // is refused. Without a document previous is 0, so the first number is 1.
  p.sequence = o.Sequence ? *o.Sequence : previous + 1;
  if (p.sequence < previous) {
    return base::Fail(base::Errorf("sequence {} is lower than sequence {} already published in {}",
                                   p.sequence, previous, p.documentPath));
  }
  TRY(planRuntimes(o, p));
  return p;
}

// True when the mirror already holds exactly these bytes at the file's path: it is left as it
// is, so that an unchanged runtime is not rewritten.
bool alreadyThere(const std::string& mirror, const PayloadFile& f) {
  const std::string at = paths::Join(mirror, f.Remote);
  struct stat st{};
  // The size is compared first, which saves hashing a file that cannot match.
  if (::stat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_size) != f.Size)
    return false;
  auto digest = security::SHA256File(at);
  return digest && *digest == f.SHA256;
}

base::Result<void> writePayload(const std::string& mirror, const PayloadFile& f) {
  const std::string at = paths::Join(mirror, f.Remote);
  if (f.Source.empty()) return paths::WriteFileAtomic(at, f.Bytes, 0644);
  std::string data = TRY(paths::ReadFile(f.Source));
  // The document carries the digest from planning, so a source that has changed since then must
  // not be copied under it.
  if (sha256Of(data) != f.SHA256)
    return base::Fail(base::Errorf("{} changed while it was published", f.Source));
  // The mode is 0644 even for the programs of a tree; the listing's flag says which files are
  // executable.
  return paths::WriteFileAtomic(at, data, 0644);
}

}  // namespace

base::Result<Published> Publish(const PublishOptions& o) {
  Plan p = TRY(plan(o));
  Published out;
  out.Document = p.documentPath;
  out.Sequence = p.sequence;
  out.DryRun = o.DryRun;
  out.Version = o.Version;
  out.Channel = o.Channel;
  out.ValidUntil = o.ValidUntil;

  // Holds pointers into p, which must not change until the files are written. A path shared by
  // several platforms is added once.
  std::vector<const PayloadFile*> files;
  std::set<std::string> seen;
  for (const PlannedRuntime& rt : p.runtimes) {
    for (const PayloadFile& f : rt.Files)
      if (seen.insert(f.Remote).second) files.push_back(&f);
    out.Runtimes.push_back(PublishedRuntime{.Platform = rt.Spec.OS + "/" + rt.Spec.Arch,
                                            .ID = rt.Spec.ID,
                                            .TargetDir = rt.Spec.TargetDir,
                                            .Form = rt.Form,
                                            .RemotePath = rt.Spec.File.RemotePath,
                                            .Size = rt.PayloadSize,
                                            .SHA256 = rt.Spec.File.SHA256,
                                            .Kept = rt.Kept});
  }
  files.push_back(&p.launcher);
  out.LauncherPath = p.launcher.Remote;
  out.LauncherSize = p.launcher.Size;
  out.LauncherSHA256 = p.launcher.SHA256;

  models::FileSpec launcher = specOf(p.launcher);
  launcher.Name = p.launcherName;

  config::Config doc = config::DefaultConfig();
  doc.ParallelDownloads = 0;  // the player's configuration says how many transfers run at once
  models::Manifest& m = doc.Manifest;
  m.Schema = 1;
  m.Channel = o.Channel;
  m.Version = o.Version;
  m.Sequence = p.sequence;
  // Read from the clock, so the document's bytes can differ from run to run even when the
  // runtimes' do not.
  m.PublishedAt = base::RFC3339UTC(std::chrono::system_clock::now());
  m.ValidUntil = o.ValidUntil;
  for (const PlannedRuntime& rt : p.runtimes) m.Runtimes.push_back(rt.Spec);
  m.Launcher = launcher;
  m.Launch.Type = "jar";

  // Drops the endpoints of the default configuration; without -base-url the document names none.
  doc.BaseEndpoints = {};
  for (size_t i = 0; i < o.BaseURLs.size(); ++i) {
    models::BaseEndpoint mirror;
    mirror.ID = fmt::format("mirror-{}", i + 1);
    mirror.Name = fmt::format("Mirror {}", i + 1);
    mirror.BaseURL = o.BaseURLs[i];
    mirror.Settings.Priority = 10;
    doc.BaseEndpoints.push_back(mirror);
  }

  // Encoded once: the signature covers exactly this string and the same string is written, so the
  // document must not be changed or encoded again after signing.
  const std::string bytes = config::EncodeConfig(doc);
  std::optional<std::string> signature;
  if (!p.signingKeys.empty()) {
    signature = TRY(trust::SignatureFileFor(p.signingKeys, bytes));
    // Checked before the first payload is written, so too few signatures leave the published
    // document and its files as they were.
    if (p.newestRoot)
      TRY_WRAP(
          fmt::format("the document would not verify against root {} of {}", p.newestRoot->Version, p.mirror),
          trust::CheckSignedBy(*p.newestRoot, bytes, *signature));
  }

  for (const PayloadFile* f : files) {
    // Also asked in a dry run, so its lists show what a real run would write and what it would
    // leave alone.
    if (alreadyThere(p.mirror, *f)) {
      out.Unchanged.push_back(f->Remote);
      continue;
    }
    if (!o.DryRun) TRY(writePayload(p.mirror, *f));
    out.Files.push_back(f->Remote);
  }
  // Comes after the payload loop: a failed payload write returns before this line, and the old
  // document stays in place.
  if (!o.DryRun) TRY(paths::WriteFileAtomic(p.documentPath, bytes, 0644));
  out.Files.push_back(std::string(paths::kDocumentFileName));
  if (signature) {
    if (!o.DryRun)
      TRY(paths::WriteFileAtomic(paths::Join(p.mirror, paths::kSignatureFileName), *signature, 0644));
    out.Files.push_back(std::string(paths::kSignatureFileName));
  }
  return out;
}

// Only formats what Publish returned. A dry run lists the same Files, worded as what would be
// written.
std::string Summary(const Published& p) {
  std::string out;
  const std::string wrote = p.DryRun ? "would write " : "wrote ";
  for (const std::string& file : p.Files) out += wrote + file + "\n";
  out +=
      fmt::format("{} sequence {}: {}\n", p.DryRun ? "dry run, nothing written: would publish" : "published",
                  p.Sequence, p.Document);
  out += fmt::format("  version {}, channel {}, valid_until {}\n", p.Version, p.Channel,
                     p.ValidUntil.empty() ? "none" : p.ValidUntil);
  for (const PublishedRuntime& rt : p.Runtimes) {
    out += fmt::format("  runtime {}: {} ({}), {}, {} bytes, sha256 {}, target_dir {}{}\n", rt.Platform,
                       rt.ID, rt.RemotePath, rt.Form, rt.Size, rt.SHA256, rt.TargetDir,
                       rt.Kept ? ", kept from the published document" : "");
  }
  out +=
      fmt::format("  launcher {}: {} bytes, sha256 {}\n", p.LauncherPath, p.LauncherSize, p.LauncherSHA256);
  if (!p.Unchanged.empty())
    out += fmt::format("  {} file(s) already in the mirror with the same bytes were left as they are\n",
                       p.Unchanged.size());
  return out;
}

}  // namespace publish
