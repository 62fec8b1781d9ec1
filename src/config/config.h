// The updater's configuration, which is also the form of every update document: a Manifest
// whose keys stand at the top level of the JSON text, followed by the updater's own keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "models/json_schema.h"
#include "models/records.h"
#include "trust/root.h"

namespace config {

struct UILink {
  std::string Label;
  std::string URL;
  std::string Color;  // "#" and six hexadecimal digits
};

// Status lines for each stage of the run.
struct UIStatusConfig {
  std::string CheckingUpdates;
  std::string Connecting;
  std::string PreparingJava;
  std::string FetchingJavaList;
  std::string DownloadingJava;
  std::string PreparingLauncher;
  std::string DownloadingLauncher;
  std::string LaunchingLauncher;
  std::string ExtractingJava;  // shown with the share of the runtime archive unpacked
};

// Main texts of the failure dialog for the kinds of failure that are not the network's (the
// network's is UIConfig::FailureMessage). Keys under "ui"."failure_messages".
struct UIFailureMessages {
  std::string Proxy;        // "proxy": the proxy of the environment refused or is unreachable
  std::string NoSpace;      // "no_space": the disk of the data directory is full
  std::string Permission;   // "permission": the data directory cannot be written
  std::string Certificate;  // "certificate": a server's certificate was refused (often the clock)
  std::string Unavailable;  // "unavailable": no update for this channel or system
  std::string Unverified;   // "unverified": the document was refused by its signature
};

// Texts of the progress window and the failure dialogs.
struct UIConfig {
  std::string WindowTitle;
  std::string Heading;
  std::string Subtitle;
  std::string InitialStatus;
  std::string Footer;
  std::string FailureMessage;
  std::string LaunchFailureMessage;
  std::string LaunchExistingText;
  std::string LaunchExistingColor;
  std::string CloseText;
  UIStatusConfig Status;
  models::List<UILink> Links;
  UIFailureMessages FailureMessages;
  std::string AlreadyRunning;  // the notice of a second updater while one runs
};

// The document part is the member Manifest (reach it as cfg.Manifest.Channel and so on); its
// keys are read and written at the top level, as an embedded record.
struct Config {
  models::Manifest Manifest;
  std::string AppName;
  std::string DataDir;
  int32_t GlobalTimeoutSeconds = 0;
  int32_t DownloadTimeoutSeconds = 0;
  int32_t RequestTimeoutMillis = 0;
  int64_t MaxDocumentBytes = 0;
  int32_t ParallelDownloads = 0;  // files of a runtime tree fetched at once
  // A transfer that receives fewer than StallBytes bytes in StallSeconds seconds has
  // stalled; each base endpoint may set its own. Absent: the downloader's defaults (1024
  // bytes, 20 seconds). StallSeconds 0 turns the detection off.
  std::optional<int32_t> StallBytes;
  std::optional<int32_t> StallSeconds;
  models::List<models::BaseEndpoint> BaseEndpoints;
  UIConfig UI;
  // The configuration file's bytes exactly as read; empty when no file was read. Not part
  // of the JSON form.
  std::string raw;
  // The deployment's root of trust for update documents: "trusted_root" of the
  // configuration file, else the deployment's built-in one; none when neither has one. Only
  // LoadConfig sets it: it is not part of the JSON form, so an update document cannot.
  std::optional<trust::Root> TrustedRoot;

  // Conversions only; normalization supplies the values for non-positive settings.
  std::chrono::seconds GlobalTimeout() const { return std::chrono::seconds(GlobalTimeoutSeconds); }
  std::chrono::milliseconds RequestTimeout() const { return std::chrono::milliseconds(RequestTimeoutMillis); }
  std::chrono::seconds DownloadTimeout() const { return std::chrono::seconds(DownloadTimeoutSeconds); }
};

// The built-in defaults; every call gives fresh lists.
Config DefaultConfig();
UIConfig DefaultUIConfig();

// The local configuration: the file at path (empty: the file findDefaultConfig finds, or
// none) read onto the defaults and normalized, its bytes kept in raw, with its trusted root.
// No file: the defaults with raw empty. Errors: the search's status error, the read error
// ("open <path>: No such file or directory", "read <path>: Is a directory"), the decoding
// error, or a trusted root that is no valid root ("trusted_root: <reason>").
base::Result<Config> LoadConfig(const std::string& path);

// The configuration file of an installed package, put there by the operator's package or
// configuration management; the candidates beside the program come first.
inline constexpr const char* kSystemConfigFile = "/etc/quellmarch/tovik-updater.json";

// The configuration file beside the running program, else kSystemConfigFile; "" when there
// is none (findConfig).
base::Result<std::string> findDefaultConfig();

// The search of findDefaultConfig: the candidates of findConfigBeside (none when executable,
// the program's path, is unknown and empty), then systemFile; the same rules.
base::Result<std::string> findConfig(const std::string& executable, const std::string& systemFile);

// The search of findDefaultConfig for a program at executable: the app-bundle candidates,
// then "tovik-updater.json" and "config.json" beside it. The first candidate whose status
// can be read is returned whatever its kind; a status failure other than "does not exist"
// is the error ("stat <path>: <reason>").
base::Result<std::string> findConfigBeside(const std::string& executable);

// Contents/Resources/tovik-updater.json and Contents/Resources/config.json when executable
// lies in Contents/MacOS; otherwise nothing.
std::vector<std::string> appBundleConfigCandidates(const std::string& executable);

// Fills empty names, channel, non-positive limits and empty texts with their defaults; a
// StallBytes below 1 or a negative StallSeconds becomes absent (the default). BaseEndpoints
// are left as they are.
void normalizeConfig(Config& cfg);
void normalizeUIConfig(UIConfig& ui);

// Sets an empty target to fallback.
void fillString(std::string& target, const std::string& fallback);

// Overlay reading and the written form of a configuration (raw is neither read nor written).
base::Result<void> DecodeConfigOnto(std::string_view json, Config& cfg);
std::string EncodeConfig(const Config& cfg);

}  // namespace config

namespace models::json {
template <>
struct Record<config::UILink> {
  static const Schema<config::UILink>& schema();
};
template <>
struct Record<config::UIStatusConfig> {
  static const Schema<config::UIStatusConfig>& schema();
};
template <>
struct Record<config::UIFailureMessages> {
  static const Schema<config::UIFailureMessages>& schema();
};
template <>
struct Record<config::UIConfig> {
  static const Schema<config::UIConfig>& schema();
};
template <>
struct Record<config::Config> {
  static const Schema<config::Config>& schema();
};
}  // namespace models::json
