#include "publish.h"

#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "base/strings.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"
#include "runtime_payload.h"
#include "security/security.h"
#include "signing.h"
#include "trust/signing.h"

namespace publish {

namespace {

// A name that is safe as one element of a mirror path: runs of other characters become "_".
std::string pathElement(const std::string& text) {
  static const std::regex unsafe("[^A-Za-z0-9._-]+");
  return std::regex_replace(text, unsafe, "_");
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

base::Result<void> requireFile(const std::string& option, const std::string& path, bool directory) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Wrap("-" + option, base::FromErrno(errno, "stat", path)));
  }
  if (directory && !S_ISDIR(st.st_mode))
    return base::Fail(base::Errorf("-{}: {} is not a directory", option, path));
  if (!directory && !S_ISREG(st.st_mode))
    return base::Fail(base::Errorf("-{}: {} is not a regular file", option, path));
  return {};
}

// A relative path the updater's safe join accepts and that stays where it is put.
base::Result<void> requireRelativePath(const std::string& option, const std::string& path) {
  if (auto joined = paths::SafeJoin("/mirror", path); !joined) {
    return base::Fail(base::Wrap("-" + option + " " + base::Quote(path), joined.error()));
  }
  if (paths::Clean(path) != path) {
    return base::Fail(base::Errorf("-{} {}: write it in clean form, {}", option, base::Quote(path),
                                   base::Quote(paths::Clean(path))));
  }
  return {};
}

// Size and digest of a file as it lies in the mirror: exactly what updaters will download.
base::Result<models::FileSpec> describe(const std::string& mirror, const std::string& remotePath) {
  const std::string full = paths::Join(mirror, remotePath);
  struct stat st{};
  if (::stat(full.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat", full));
  models::FileSpec spec;
  spec.Name = paths::Base(remotePath);
  spec.RemotePath = remotePath;
  spec.Size = static_cast<int64_t>(st.st_size);
  spec.SHA256 = TRY(security::SHA256File(full));
  return spec;
}

base::Result<void> copyInto(const std::string& mirror, const std::string& remotePath,
                            const std::string& source) {
  std::string data = TRY(paths::ReadFile(source));
  TRY(paths::WriteFileAtomic(paths::Join(mirror, remotePath), data, 0644));
  return {};
}

// The sequence of the document already in the mirror; 0 when there is none.
base::Result<int64_t> publishedSequence(const std::string& documentPath) {
  struct stat st{};
  if (::stat(documentPath.c_str(), &st) != 0 && errno == ENOENT) return 0;
  auto read = [&]() -> base::Result<int64_t> {
    std::string text = TRY(paths::ReadFile(documentPath));
    config::Config existing;
    TRY(config::DecodeConfigOnto(text, existing));
    return existing.Manifest.Sequence;
  };
  auto sequence = read();
  if (!sequence) return base::Fail(base::Wrap("read the published document", sequence.error()));
  return *sequence;
}

struct Plan {
  std::string mirror;
  std::string documentPath;
  int64_t sequence = 0;
  std::string runtimeVersion;
  std::string runtimeID;
  std::string targetDir;
  std::string launcherName;
  std::string launcherRemotePath;
  std::vector<Platform> platforms;
  std::vector<RuntimeEntry> runtimeEntries;  // for a runtime directory
  std::string archiveType;                   // for a runtime archive
  std::vector<security::PrivateKey> signingKeys;
  std::optional<trust::Root> newestRoot;  // the mirror's, which the document must satisfy
};

base::Result<Plan> plan(const PublishOptions& o) {
  Plan p;
  if (o.OutDir.empty()) return base::Fail(base::NewError("-out is required"));
  if (o.Version.empty()) return base::Fail(base::NewError("-version is required"));
  if (o.Channel.empty()) return base::Fail(base::NewError("-channel must not be empty"));
  if (o.LauncherJar.empty()) return base::Fail(base::NewError("-launcher-jar is required"));
  if (o.RuntimeDir.empty() == o.RuntimeArchive.empty()) {
    return base::Fail(base::NewError("give exactly one of -runtime-dir and -runtime-archive"));
  }
  if (o.Sequence && *o.Sequence < 1)
    return base::Fail(base::Errorf("-sequence must be at least 1, not {}", *o.Sequence));
  if (!o.ValidUntil.empty()) {
    static const std::regex rfc3339(
        R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
    if (!std::regex_match(o.ValidUntil, rfc3339)) {
      return base::Fail(base::Errorf("-valid-until {} is not an RFC 3339 time such as 2030-01-01T00:00:00Z",
                                     base::Quote(o.ValidUntil)));
    }
  }
  for (const std::string& url : o.BaseURLs) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
      return base::Fail(base::Errorf("-base-url {} must start with https:// or http://", base::Quote(url)));
    }
  }
  if (!o.RootDir.empty()) TRY(requireRelativePath("root-dir", o.RootDir));

  p.mirror = TRY(paths::Abs(o.OutDir));
  p.documentPath = paths::Join(p.mirror, kDocumentName);

  TRY(requireFile("launcher-jar", o.LauncherJar, false));
  p.launcherName = o.LauncherName.empty() ? paths::Base(o.LauncherJar) : o.LauncherName;
  if (p.launcherName.find('/') != std::string::npos || p.launcherName == "." || p.launcherName == "..") {
    return base::Fail(
        base::Errorf("-launcher-name {} must be a plain file name", base::Quote(p.launcherName)));
  }
  p.launcherRemotePath = "launcher/" + pathElement(o.Version) + "/" + p.launcherName;

  if (!o.RuntimeDir.empty()) {
    if (o.RuntimeFormat != "tar.gz" && o.RuntimeFormat != "tree") {
      return base::Fail(base::Errorf("-runtime-format {} is neither \"tar.gz\" nor \"tree\"",
                                     base::Quote(o.RuntimeFormat)));
    }
    TRY(requireFile("runtime-dir", o.RuntimeDir, true));
    TRY(requireFile("runtime-dir", paths::Join(o.RuntimeDir, "bin/java"), false));
    p.runtimeEntries = TRY(ListRuntimeDir(o.RuntimeDir));
    p.runtimeVersion = o.RuntimeVersion.empty() ? ReadJavaVersion(o.RuntimeDir) : o.RuntimeVersion;
    if (p.runtimeVersion.empty()) {
      return base::Fail(base::Errorf(
          "-runtime-version is required: {} has no JAVA_VERSION in its release file", o.RuntimeDir));
    }
  } else {
    TRY(requireFile("runtime-archive", o.RuntimeArchive, false));
    if (endsWith(o.RuntimeArchive, ".tar.gz") || endsWith(o.RuntimeArchive, ".tgz")) {
      p.archiveType = "tar.gz";
    } else if (endsWith(o.RuntimeArchive, ".zip")) {
      p.archiveType = "zip";
    } else {
      return base::Fail(
          base::Errorf("-runtime-archive {}: the name must end in .tar.gz, .tgz or .zip", o.RuntimeArchive));
    }
    p.runtimeVersion = o.RuntimeVersion;
    if (p.runtimeVersion.empty())
      return base::Fail(base::NewError("-runtime-version is required with -runtime-archive"));
  }
  p.runtimeID = o.RuntimeID.empty() ? "java-" + p.runtimeVersion : o.RuntimeID;
  if (pathElement(p.runtimeID) == "." || pathElement(p.runtimeID) == "..") {
    return base::Fail(base::Errorf("-runtime-id {} cannot name a directory", base::Quote(p.runtimeID)));
  }
  p.targetDir = o.TargetDir.empty() ? pathElement(p.runtimeID) : o.TargetDir;
  TRY(requireRelativePath("target-dir", p.targetDir));
  p.platforms = o.Platforms.empty() ? std::vector<Platform>{{"linux", "386"}} : o.Platforms;

  p.signingKeys = TRY(LoadSigningKeys(o.SignKeys));
  p.newestRoot = TRY(NewestRoot(p.mirror));
  if (p.newestRoot && p.signingKeys.empty())
    return base::Fail(
        base::Errorf("{} holds root {}: updaters that trust it refuse an unsigned document; "
                     "sign it with -sign-key",
                     p.mirror, p.newestRoot->Version));

  const int64_t previous = TRY(publishedSequence(p.documentPath));
  p.sequence = o.Sequence ? *o.Sequence : previous + 1;
  if (p.sequence < previous) {
    return base::Fail(base::Errorf("sequence {} is lower than sequence {} already published in {}",
                                   p.sequence, previous, p.documentPath));
  }
  return p;
}

// Writes the runtime's payload; gives the runtime record without its platform.
base::Result<models::RuntimeSpec> writeRuntime(const PublishOptions& o, const Plan& p, Published& out) {
  models::RuntimeSpec rt;
  rt.ID = p.runtimeID;
  rt.Vendor = o.RuntimeVendor;
  rt.Version = p.runtimeVersion;
  rt.TargetDir = p.targetDir;
  const std::string base = "runtimes/" + pathElement(p.runtimeID);

  if (!o.RuntimeArchive.empty()) {
    const std::string remote = base + "/" + paths::Base(o.RuntimeArchive);
    TRY(copyInto(p.mirror, remote, o.RuntimeArchive));
    out.Files.push_back(remote);
    rt.ArchiveType = p.archiveType;
    rt.RootDir = o.RootDir;
    rt.File = TRY(describe(p.mirror, remote));
    return rt;
  }

  if (o.RuntimeFormat == "tar.gz") {
    const std::string remote = base + "/" + pathElement(p.runtimeID) + ".tar.gz";
    std::string archive = TRY(PackTarGz(o.RuntimeDir, p.runtimeEntries, o.RootDir));
    TRY(paths::WriteFileAtomic(paths::Join(p.mirror, remote), archive, 0644));
    out.Files.push_back(remote);
    rt.ArchiveType = "tar.gz";
    rt.RootDir = o.RootDir;
    rt.File = TRY(describe(p.mirror, remote));
    return rt;
  }

  // A tree: every file below the listing's directory, the listing written after them.
  const std::string treeDir = base + "/tree";
  const std::string listingPath = treeDir + "/tree.json";
  models::RuntimeTreeManifest listing;
  listing.Schema = 1;
  listing.GeneratedAt = base::RFC3339UTC(std::chrono::system_clock::now());
  listing.RootDir = o.RootDir;
  for (const RuntimeEntry& entry : p.runtimeEntries) {
    if (entry.IsDir) continue;
    if (entry.Path == "tree.json") {
      return base::Fail(base::Errorf("{}/tree.json would overwrite the tree listing", o.RuntimeDir));
    }
    const std::string remote = treeDir + "/" + entry.Path;
    TRY(copyInto(p.mirror, remote, paths::Join(o.RuntimeDir, entry.Path)));
    out.Files.push_back(remote);
    models::FileSpec served = TRY(describe(p.mirror, remote));
    listing.Files.push_back(
        models::RuntimeTreeFile{entry.Path, served.Size, served.SHA256, (entry.Mode & 0111) != 0});
  }
  TRY(paths::WriteFileAtomic(paths::Join(p.mirror, listingPath), models::Encode(listing), 0644));
  out.Files.push_back(listingPath);
  rt.ArchiveType = "tree";
  rt.File = TRY(describe(p.mirror, listingPath));
  return rt;
}

}  // namespace

base::Result<Published> Publish(const PublishOptions& o) {
  const Plan p = TRY(plan(o));
  Published out;
  out.Document = p.documentPath;
  out.Sequence = p.sequence;

  const models::RuntimeSpec runtime = TRY(writeRuntime(o, p, out));

  TRY(copyInto(p.mirror, p.launcherRemotePath, o.LauncherJar));
  out.Files.push_back(p.launcherRemotePath);
  models::FileSpec launcher = TRY(describe(p.mirror, p.launcherRemotePath));
  launcher.Name = p.launcherName;

  config::Config doc = config::DefaultConfig();
  doc.ParallelDownloads = 0;  // the player's configuration says how many transfers run at once
  models::Manifest& m = doc.Manifest;
  m.Schema = 1;
  m.Channel = o.Channel;
  m.Version = o.Version;
  m.Sequence = p.sequence;
  m.PublishedAt = base::RFC3339UTC(std::chrono::system_clock::now());
  m.ValidUntil = o.ValidUntil;
  for (const Platform& platform : p.platforms) {
    models::RuntimeSpec rt = runtime;
    rt.OS = platform.OS;
    rt.Arch = platform.Arch;
    m.Runtimes.push_back(rt);
  }
  m.Launcher = launcher;
  m.Launch.Type = "jar";

  doc.BaseEndpoints = {};
  for (size_t i = 0; i < o.BaseURLs.size(); ++i) {
    models::BaseEndpoint mirror;
    mirror.ID = fmt::format("mirror-{}", i + 1);
    mirror.Name = fmt::format("Mirror {}", i + 1);
    mirror.BaseURL = o.BaseURLs[i];
    mirror.Priority = 10;
    doc.BaseEndpoints.push_back(mirror);
  }

  const std::string bytes = config::EncodeConfig(doc);
  std::optional<std::string> signature;
  if (!p.signingKeys.empty()) {
    signature = TRY(trust::SignatureFileFor(p.signingKeys, bytes));
    if (p.newestRoot)
      TRY_WRAP(
          fmt::format("the document would not verify against root {} of {}", p.newestRoot->Version, p.mirror),
          trust::CheckSignedBy(*p.newestRoot, bytes, *signature));
  }

  TRY(paths::WriteFileAtomic(p.documentPath, bytes, 0644));
  out.Files.push_back(kDocumentName);
  if (signature) {
    TRY(paths::WriteFileAtomic(p.documentPath + ".sig", *signature, 0644));
    out.Files.push_back(std::string(kDocumentName) + ".sig");
  }
  return out;
}

}  // namespace publish
