// The JSON form of every document record: its keys in written order, each bound to its
// field, and whether an empty value is left out when writing.
#include "models/json_schema.h"

namespace models::json {

const Schema<Endpoint>& Record<Endpoint>::schema() {
  static const Schema<Endpoint> s = Schema<Endpoint>("Endpoint", "models.Endpoint")
                                        .add("id", &Endpoint::ID)
                                        .add("name", &Endpoint::Name, Omit::IfEmpty)
                                        .add("role", &Endpoint::Role)
                                        .add("url", &Endpoint::URL)
                                        .add("priority", &Endpoint::Priority, Omit::IfEmpty)
                                        .add("tier", &Endpoint::Tier, Omit::IfEmpty)
                                        .add("timeout_millis", &Endpoint::TimeoutMillis, Omit::IfEmpty)
                                        .add("headers", &Endpoint::Headers, Omit::IfEmpty)
                                        .add("enabled", &Endpoint::Enabled, Omit::IfEmpty);
  return s;
}

const Schema<BaseEndpoint>& Record<BaseEndpoint>::schema() {
  static const Schema<BaseEndpoint> s =
      Schema<BaseEndpoint>("BaseEndpoint", "models.BaseEndpoint")
          .add("id", &BaseEndpoint::ID)
          .add("name", &BaseEndpoint::Name, Omit::IfEmpty)
          .add("base_url", &BaseEndpoint::BaseURL)
          .add("priority", &BaseEndpoint::Priority, Omit::IfEmpty)
          .add("tier", &BaseEndpoint::Tier, Omit::IfEmpty)
          .add("timeout_millis", &BaseEndpoint::TimeoutMillis, Omit::IfEmpty)
          .add("headers", &BaseEndpoint::Headers, Omit::IfEmpty)
          .add("enabled", &BaseEndpoint::Enabled, Omit::IfEmpty);
  return s;
}

const Schema<FileSpec>& Record<FileSpec>::schema() {
  static const Schema<FileSpec> s = Schema<FileSpec>("FileSpec", "models.FileSpec")
                                        .add("name", &FileSpec::Name)
                                        .add("path", &FileSpec::Path, Omit::IfEmpty)
                                        .add("remote_path", &FileSpec::RemotePath, Omit::IfEmpty)
                                        .add("size", &FileSpec::Size, Omit::IfEmpty)
                                        .add("sha256", &FileSpec::SHA256)
                                        .add("urls", &FileSpec::URLs, Omit::IfEmpty);
  return s;
}

const Schema<RuntimeSpec>& Record<RuntimeSpec>::schema() {
  static const Schema<RuntimeSpec> s = Schema<RuntimeSpec>("RuntimeSpec", "models.RuntimeSpec")
                                           .add("id", &RuntimeSpec::ID)
                                           .add("os", &RuntimeSpec::OS)
                                           .add("arch", &RuntimeSpec::Arch)
                                           .add("vendor", &RuntimeSpec::Vendor, Omit::IfEmpty)
                                           .add("version", &RuntimeSpec::Version)
                                           .add("target_dir", &RuntimeSpec::TargetDir)
                                           .add("archive_type", &RuntimeSpec::ArchiveType)
                                           .add("root_dir", &RuntimeSpec::RootDir, Omit::IfEmpty)
                                           .add("executable", &RuntimeSpec::Executable, Omit::IfEmpty)
                                           .add("file", &RuntimeSpec::File)
                                           .add("base_urls", &RuntimeSpec::BaseURLs, Omit::IfEmpty);
  return s;
}

const Schema<LaunchSpec>& Record<LaunchSpec>::schema() {
  static const Schema<LaunchSpec> s = Schema<LaunchSpec>("LaunchSpec", "models.LaunchSpec")
                                          .add("type", &LaunchSpec::Type, Omit::IfEmpty)
                                          .add("jar", &LaunchSpec::Jar, Omit::IfEmpty)
                                          .add("main_class", &LaunchSpec::MainClass, Omit::IfEmpty)
                                          .add("classpath", &LaunchSpec::Classpath, Omit::IfEmpty)
                                          .add("working_dir", &LaunchSpec::WorkingDir, Omit::IfEmpty)
                                          .add("jvm_args", &LaunchSpec::JVMArgs, Omit::IfEmpty)
                                          .add("app_args", &LaunchSpec::AppArgs, Omit::IfEmpty);
  return s;
}

const Schema<Manifest>& Record<Manifest>::schema() {
  static const Schema<Manifest> s =
      Schema<Manifest>("Manifest", "models.Manifest")
          .add("schema", &Manifest::Schema)
          .add("channel", &Manifest::Channel)
          .add("version", &Manifest::Version)
          .add("sequence", &Manifest::Sequence)
          .add("build", &Manifest::Build, Omit::IfEmpty)
          .add("published_at", &Manifest::PublishedAt, Omit::IfEmpty)
          .add("valid_until", &Manifest::ValidUntil, Omit::IfEmpty)
          .add("min_updater", &Manifest::MinUpdater, Omit::IfEmpty)
          .add("runtimes", &Manifest::Runtimes)
          .add("launcher", &Manifest::Launcher)
          .add("launcher_archive_type", &Manifest::LauncherArchiveType, Omit::IfEmpty)
          .add("launch", &Manifest::Launch, Omit::IfEmpty)  // a nested record: written even when empty
          .add("jvm_args", &Manifest::JVMArgs, Omit::IfEmpty)
          .add("app_args", &Manifest::AppArgs, Omit::IfEmpty);
  return s;
}

const Schema<RuntimeTreeFile>& Record<RuntimeTreeFile>::schema() {
  static const Schema<RuntimeTreeFile> s =
      Schema<RuntimeTreeFile>("RuntimeTreeFile", "models.RuntimeTreeFile")
          .add("path", &RuntimeTreeFile::Path)
          .add("size", &RuntimeTreeFile::Size)
          .add("sha256", &RuntimeTreeFile::SHA256)
          .add("executable", &RuntimeTreeFile::Executable, Omit::IfEmpty);
  return s;
}

const Schema<RuntimeTreeManifest>& Record<RuntimeTreeManifest>::schema() {
  static const Schema<RuntimeTreeManifest> s =
      Schema<RuntimeTreeManifest>("RuntimeTreeManifest", "models.RuntimeTreeManifest")
          .add("schema", &RuntimeTreeManifest::Schema)
          .add("generated_at", &RuntimeTreeManifest::GeneratedAt, Omit::IfEmpty)
          .add("root_dir", &RuntimeTreeManifest::RootDir, Omit::IfEmpty)
          .add("files", &RuntimeTreeManifest::Files);
  return s;
}

const Schema<InstalledState>& Record<InstalledState>::schema() {
  static const Schema<InstalledState> s =
      Schema<InstalledState>("InstalledState", "models.InstalledState")
          .add("schema", &InstalledState::Schema)
          .add("channel", &InstalledState::Channel)
          .add("launcher_version", &InstalledState::LauncherVersion)
          .add("launcher_sequence", &InstalledState::LauncherSequence)
          .add("runtime_id", &InstalledState::RuntimeID, Omit::IfEmpty)
          .add("runtime_version", &InstalledState::RuntimeVersion, Omit::IfEmpty)
          .add("runtime_dir", &InstalledState::RuntimeDir, Omit::IfEmpty)
          .add("java_path", &InstalledState::JavaPath, Omit::IfEmpty)
          .add("version_dir", &InstalledState::VersionDir, Omit::IfEmpty)
          .add("last_successful_run", &InstalledState::LastSuccessfulRun, Omit::IfEmpty);
  return s;
}

}  // namespace models::json
