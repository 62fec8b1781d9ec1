// The JSON form of every document record: its keys in written order, each bound to its
// field, and whether an empty value is left out when writing.
#include "models/json_schema.h"

namespace models::json {

// Every key here is dropped when empty. The field's codec decides what that means: 0 and false are
// empty for plain numbers and booleans, but an optional is empty only without a value. An explicit
// 0 or false therefore survives writing only in an optional field.
const Schema<MirrorSettings>& Record<MirrorSettings>::schema() {
  // Built on the first call and shared by later ones. Initialization of a function-local static
  // runs once even when several threads arrive together, and it does not depend on the order in
  // which source files are initialized. The other schemas follow the same pattern.
  static const Schema<MirrorSettings> s =
      Schema<MirrorSettings>("MirrorSettings", "models.MirrorSettings")
          .Add("priority", &MirrorSettings::Priority, Omit::IfEmpty)
          .Add("tier", &MirrorSettings::Tier, Omit::IfEmpty)
          .Add("timeout_millis", &MirrorSettings::TimeoutMillis, Omit::IfEmpty)
          .Add("headers", &MirrorSettings::Headers, Omit::IfEmpty)
          .Add("enabled", &MirrorSettings::Enabled, Omit::IfEmpty)
          .Add("stall_bytes", &MirrorSettings::StallBytes, Omit::IfEmpty)
          .Add("stall_seconds", &MirrorSettings::StallSeconds, Omit::IfEmpty);
  // Refers to the static object, so callers can hold on to the reference without copying the
  // schema.
  return s;
}

// id, role and url are written even when empty; name is not. Settings is embedded without a key of
// its own, so its members stand beside these instead of in a nested object, and a new key here
// must not clash with one of theirs.
const Schema<Endpoint>& Record<Endpoint>::schema() {
  static const Schema<Endpoint> s = Schema<Endpoint>("Endpoint", "models.Endpoint")
                                        .Add("id", &Endpoint::ID)
                                        .Add("name", &Endpoint::Name, Omit::IfEmpty)
                                        .Add("role", &Endpoint::Role)
                                        .Add("url", &Endpoint::URL)
                                        .Embed(&Endpoint::Settings);
  return s;
}

// Close to Endpoint but not interchangeable with it: the address is under "base_url" instead of
// "url", and there is no role. A change to the shared settings affects both forms.
const Schema<BaseEndpoint>& Record<BaseEndpoint>::schema() {
  static const Schema<BaseEndpoint> s = Schema<BaseEndpoint>("BaseEndpoint", "models.BaseEndpoint")
                                            .Add("id", &BaseEndpoint::ID)
                                            .Add("name", &BaseEndpoint::Name, Omit::IfEmpty)
                                            .Add("base_url", &BaseEndpoint::BaseURL)
                                            .Embed(&BaseEndpoint::Settings);
  return s;
}

// name and sha256 are written even when empty, so a missing digest shows up as an empty text
// instead of a missing key. A size that counts as empty is left out here, whereas RuntimeTreeFile
// writes its size in any case.
const Schema<FileSpec>& Record<FileSpec>::schema() {
  static const Schema<FileSpec> s = Schema<FileSpec>("FileSpec", "models.FileSpec")
                                        .Add("name", &FileSpec::Name)
                                        .Add("path", &FileSpec::Path, Omit::IfEmpty)
                                        .Add("remote_path", &FileSpec::RemotePath, Omit::IfEmpty)
                                        .Add("size", &FileSpec::Size, Omit::IfEmpty)
                                        .Add("sha256", &FileSpec::SHA256)
                                        .Add("urls", &FileSpec::URLs, Omit::IfEmpty);
  return s;
}

// Only vendor, root_dir, executable and base_urls may be missing from written text. The order of
// the Add calls is the order of the keys in the output, so moving a line changes the text of
// documents written from the same data, and with it any digest taken over them.
const Schema<RuntimeSpec>& Record<RuntimeSpec>::schema() {
  static const Schema<RuntimeSpec> s = Schema<RuntimeSpec>("RuntimeSpec", "models.RuntimeSpec")
                                           .Add("id", &RuntimeSpec::ID)
                                           .Add("os", &RuntimeSpec::OS)
                                           .Add("arch", &RuntimeSpec::Arch)
                                           .Add("vendor", &RuntimeSpec::Vendor, Omit::IfEmpty)
                                           .Add("version", &RuntimeSpec::Version)
                                           .Add("target_dir", &RuntimeSpec::TargetDir)
                                           .Add("archive_type", &RuntimeSpec::ArchiveType)
                                           .Add("root_dir", &RuntimeSpec::RootDir, Omit::IfEmpty)
                                           .Add("executable", &RuntimeSpec::Executable, Omit::IfEmpty)
                                           .Add("file", &RuntimeSpec::File)
                                           .Add("base_urls", &RuntimeSpec::BaseURLs, Omit::IfEmpty);
  return s;
}

// With every key optional, an entirely empty specification has no members to write. A type left
// out reads back as empty text into a new record, which buildArgs treats as "jar". jvm_args and
// app_args also exist in Manifest; buildArgs uses both sets, the manifest's first.
const Schema<LaunchSpec>& Record<LaunchSpec>::schema() {
  static const Schema<LaunchSpec> s = Schema<LaunchSpec>("LaunchSpec", "models.LaunchSpec")
                                          .Add("type", &LaunchSpec::Type, Omit::IfEmpty)
                                          .Add("jar", &LaunchSpec::Jar, Omit::IfEmpty)
                                          .Add("main_class", &LaunchSpec::MainClass, Omit::IfEmpty)
                                          .Add("classpath", &LaunchSpec::Classpath, Omit::IfEmpty)
                                          .Add("working_dir", &LaunchSpec::WorkingDir, Omit::IfEmpty)
                                          .Add("jvm_args", &LaunchSpec::JVMArgs, Omit::IfEmpty)
                                          .Add("app_args", &LaunchSpec::AppArgs, Omit::IfEmpty);
  return s;
}

// The first name is the one that type errors show, as in "Manifest.sequence". The keys are the
// document format itself: renaming a C++ field is harmless, but changing a key text means that
// documents written earlier no longer fill that field.
const Schema<Manifest>& Record<Manifest>::schema() {
  static const Schema<Manifest> s =
      Schema<Manifest>("Manifest", "models.Manifest")
          .Add("schema", &Manifest::Schema)
          .Add("channel", &Manifest::Channel)
          .Add("version", &Manifest::Version)
          .Add("sequence", &Manifest::Sequence)
          .Add("build", &Manifest::Build, Omit::IfEmpty)
          .Add("published_at", &Manifest::PublishedAt, Omit::IfEmpty)
          .Add("valid_until", &Manifest::ValidUntil, Omit::IfEmpty)
          .Add("min_updater", &Manifest::MinUpdater, Omit::IfEmpty)
          .Add("runtimes", &Manifest::Runtimes)
          .Add("launcher", &Manifest::Launcher)
          .Add("launcher_archive_type", &Manifest::LauncherArchiveType, Omit::IfEmpty)
          .Add("launch", &Manifest::Launch, Omit::IfEmpty)  // a nested record: written even when empty
          .Add("jvm_args", &Manifest::JVMArgs, Omit::IfEmpty)
          .Add("app_args", &Manifest::AppArgs, Omit::IfEmpty);
  return s;
}

// path, size and sha256 are written for every file, so an empty file still appears with a size of
// 0. executable appears only when it is not empty; for a plain boolean that means only when true.
const Schema<RuntimeTreeFile>& Record<RuntimeTreeFile>::schema() {
  static const Schema<RuntimeTreeFile> s =
      Schema<RuntimeTreeFile>("RuntimeTreeFile", "models.RuntimeTreeFile")
          .Add("path", &RuntimeTreeFile::Path)
          .Add("size", &RuntimeTreeFile::Size)
          .Add("sha256", &RuntimeTreeFile::SHA256)
          .Add("executable", &RuntimeTreeFile::Executable, Omit::IfEmpty);
  return s;
}

// files has no omit flag, so the key is written even with nothing to list. The list codec then
// distinguishes two cases: an absent list becomes null, a present but empty one becomes [].
const Schema<RuntimeTreeManifest>& Record<RuntimeTreeManifest>::schema() {
  static const Schema<RuntimeTreeManifest> s =
      Schema<RuntimeTreeManifest>("RuntimeTreeManifest", "models.RuntimeTreeManifest")
          .Add("schema", &RuntimeTreeManifest::Schema)
          .Add("generated_at", &RuntimeTreeManifest::GeneratedAt, Omit::IfEmpty)
          .Add("root_dir", &RuntimeTreeManifest::RootDir, Omit::IfEmpty)
          .Add("files", &RuntimeTreeManifest::Files);
  return s;
}

// The first four keys are written in every case; the six after them vanish when empty. That
// matters for overlay reading: Decode starts from an empty record, so a missing key yields an
// empty field, but DecodeOnto keeps what the record already held, so leaving out java_path does
// not clear an earlier value.
const Schema<InstalledState>& Record<InstalledState>::schema() {
  static const Schema<InstalledState> s =
      Schema<InstalledState>("InstalledState", "models.InstalledState")
          .Add("schema", &InstalledState::Schema)
          .Add("channel", &InstalledState::Channel)
          .Add("launcher_version", &InstalledState::LauncherVersion)
          .Add("launcher_sequence", &InstalledState::LauncherSequence)
          .Add("runtime_id", &InstalledState::RuntimeID, Omit::IfEmpty)
          .Add("runtime_version", &InstalledState::RuntimeVersion, Omit::IfEmpty)
          .Add("runtime_dir", &InstalledState::RuntimeDir, Omit::IfEmpty)
          .Add("java_path", &InstalledState::JavaPath, Omit::IfEmpty)
          .Add("version_dir", &InstalledState::VersionDir, Omit::IfEmpty)
          .Add("last_successful_run", &InstalledState::LastSuccessfulRun, Omit::IfEmpty);
  return s;
}

}  // namespace models::json
