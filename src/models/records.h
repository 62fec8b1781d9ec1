// The document records: what an update publishes and what is installed. Plain values;
// their JSON forms are read and written by models/json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// A list that tells an absent list (JSON null, or no key) from an empty one ([]), as the
// documents' JSON does. A non-empty list is never null.
template <class T>
struct List : std::vector<T> {
  using std::vector<T>::vector;
  List(const std::vector<T>& v) : std::vector<T>(v) {}
  List(std::vector<T>&& v) : std::vector<T>(std::move(v)) {}
  bool present = false;  // an empty list that was given as [] rather than absent
  bool IsNull() const { return this->empty() && !present; }
};

// A map of texts with the same absent-versus-empty distinction.
struct StringMap : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  bool present = false;
  bool IsNull() const { return empty() && !present; }
};

// The settings of one mirror that its base endpoint passes on to every endpoint made from it:
// a new per-mirror setting is one field here and one key in models/json_records.cpp.
struct MirrorSettings {
  int32_t Priority = 0;
  int32_t Tier = 0;
  int32_t TimeoutMillis = 0;  // <= 0: the client's request timeout
  StringMap Headers;
  std::optional<bool> Enabled;
  // Stall detection of this mirror's transfers; absent: the configuration's values.
  std::optional<int32_t> StallBytes;
  std::optional<int32_t> StallSeconds;  // 0: no stall detection

  bool IsEnabled() const { return !Enabled.has_value() || *Enabled; }
};

struct Endpoint {
  std::string ID;
  std::string Name;
  std::string Role;
  std::string URL;
  MirrorSettings Settings;  // its keys stand beside the others in the JSON form
};

struct BaseEndpoint {
  std::string ID;
  std::string Name;
  std::string BaseURL;
  MirrorSettings Settings;  // its keys stand beside the others in the JSON form
};

struct FileSpec {
  std::string Name;
  std::string Path;
  std::string RemotePath;
  int64_t Size = 0;
  std::string SHA256;
  List<Endpoint> URLs;
};

// How a runtime is published: one archive, or a tree of files fetched one by one.
enum class RuntimeKind { Archive, Tree };

// The archive type of a runtime published as a tree.
inline constexpr std::string_view kTreeArchiveType = "tree";

struct RuntimeSpec {
  std::string ID;
  std::string OS;
  std::string Arch;
  std::string Vendor;
  std::string Version;
  std::string TargetDir;
  std::string ArchiveType;
  std::string RootDir;
  std::string Executable;
  FileSpec File;
  List<Endpoint> BaseURLs;

  RuntimeKind Kind() const {
    return ArchiveType == kTreeArchiveType ? RuntimeKind::Tree : RuntimeKind::Archive;
  }
};

struct LaunchSpec {
  std::string Type;
  std::string Jar;
  std::string MainClass;
  List<std::string> Classpath;
  std::string WorkingDir;
  List<std::string> JVMArgs;
  List<std::string> AppArgs;
};

struct Manifest {
  int32_t Schema = 0;
  std::string Channel;
  std::string Version;
  int64_t Sequence = 0;
  int64_t Build = 0;
  std::string PublishedAt;
  std::string ValidUntil;
  std::string MinUpdater;
  List<RuntimeSpec> Runtimes;
  FileSpec Launcher;
  std::string LauncherArchiveType;
  LaunchSpec Launch;
  List<std::string> JVMArgs;
  List<std::string> AppArgs;
};

struct RuntimeTreeFile {
  std::string Path;
  int64_t Size = 0;
  std::string SHA256;
  bool Executable = false;
};

struct RuntimeTreeManifest {
  int32_t Schema = 0;
  std::string GeneratedAt;
  std::string RootDir;
  List<RuntimeTreeFile> Files;
};

struct InstalledState {
  int32_t Schema = 0;
  std::string Channel;
  std::string LauncherVersion;
  int64_t LauncherSequence = 0;
  std::string RuntimeID;
  std::string RuntimeVersion;
  std::string RuntimeDir;
  std::string JavaPath;
  std::string VersionDir;
  std::string LastSuccessfulRun;
};

// The effective launch specification: Type "jar" when empty, and Jar chosen from Launch.Jar,
// Launcher.Path, Launcher.Name, then "launcher.jar".
LaunchSpec NormalizedLaunchSpec(const Manifest& m);

}  // namespace models
