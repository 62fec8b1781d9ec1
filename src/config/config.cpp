// Configuration defaults, the search for the configuration file and its reading.
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/strings.h"
#include "config/deployment.h"
#include "models/json.h"
#include "paths/files.h"
#include "paths/paths.h"

namespace config {
namespace {

// The configuration file's keys that only a local file may set.
struct LocalTrust {
  // Optional, so trustedRootIn can tell a file without the key, which falls back to the built-in
  // root, from one that sets it.
  std::optional<trust::Root> TrustedRoot;
};

}  // namespace
}  // namespace config

namespace models::json {

// The specialization has to come before trustedRootIn, whose DecodeOnto call uses it, and it has
// to stand in a namespace enclosing the Record template. That is why namespace config is closed
// above and opened again below.
template <>
struct Record<config::LocalTrust> {
  static const Schema<config::LocalTrust>& schema() {
    // Built on the first call and shared by later ones. It takes the same two names as the schema
    // of Config, since both are read from the same text.
    static const Schema<config::LocalTrust> s = Schema<config::LocalTrust>("Config", "app.Config")
                                                    .Add("trusted_root", &config::LocalTrust::TrustedRoot);
    return s;
  }
};

const Schema<config::UILink>& Record<config::UILink>::schema() {
  // A function-local static is built once, on first use, even when several threads call at the
  // same time. The returned reference therefore stays good for later callers, and no other global
  // has to be initialized first.
  static const Schema<config::UILink> s = Schema<config::UILink>("UILink", "app.UILink")
                                              .Add("label", &config::UILink::Label)
                                              .Add("url", &config::UILink::URL)
                                              .Add("color", &config::UILink::Color);
  return s;
}

const Schema<config::UIStatusConfig>& Record<config::UIStatusConfig>::schema() {
  using config::UIStatusConfig;
  // Each JSON key is tied to a member by pointer, so a member can be renamed in C++ without
  // changing the form of the file. Changing a key string does change that form.
  static const Schema<UIStatusConfig> s =
      Schema<UIStatusConfig>("UIStatusConfig", "app.UIStatusConfig")
          .Add("checking_updates", &UIStatusConfig::CheckingUpdates)
          .Add("connecting", &UIStatusConfig::Connecting)
          .Add("preparing_java", &UIStatusConfig::PreparingJava)
          .Add("fetching_java_list", &UIStatusConfig::FetchingJavaList)
          .Add("downloading_java", &UIStatusConfig::DownloadingJava)
          .Add("preparing_launcher", &UIStatusConfig::PreparingLauncher)
          .Add("downloading_launcher", &UIStatusConfig::DownloadingLauncher)
          .Add("launching_launcher", &UIStatusConfig::LaunchingLauncher)
          .Add("extracting_java", &UIStatusConfig::ExtractingJava);
  return s;
}

const Schema<config::UIFailureMessages>& Record<config::UIFailureMessages>::schema() {
  using config::UIFailureMessages;
  static const Schema<UIFailureMessages> s =
      Schema<UIFailureMessages>("UIFailureMessages", "app.UIFailureMessages")
          .Add("proxy", &UIFailureMessages::Proxy)
          .Add("no_space", &UIFailureMessages::NoSpace)
          .Add("permission", &UIFailureMessages::Permission)
          .Add("certificate", &UIFailureMessages::Certificate)
          .Add("unavailable", &UIFailureMessages::Unavailable)
          .Add("unverified", &UIFailureMessages::Unverified);
  return s;
}

const Schema<config::UIConfig>& Record<config::UIConfig>::schema() {
  using config::UIConfig;
  // Status, Links and FailureMessages are records of their own with their own schemas. A new text
  // needs an entry here, a value in DefaultUIConfig and a fillString line in normalizeUIConfig;
  // without the last, an empty text in a file would stay empty.
  static const Schema<UIConfig> s = Schema<UIConfig>("UIConfig", "app.UIConfig")
                                        .Add("window_title", &UIConfig::WindowTitle)
                                        .Add("heading", &UIConfig::Heading)
                                        .Add("subtitle", &UIConfig::Subtitle)
                                        .Add("initial_status", &UIConfig::InitialStatus)
                                        .Add("footer", &UIConfig::Footer)
                                        .Add("failure_message", &UIConfig::FailureMessage)
                                        .Add("launch_failure_message", &UIConfig::LaunchFailureMessage)
                                        .Add("launch_existing_text", &UIConfig::LaunchExistingText)
                                        .Add("launch_existing_color", &UIConfig::LaunchExistingColor)
                                        .Add("close_text", &UIConfig::CloseText)
                                        .Add("status", &UIConfig::Status)
                                        .Add("links", &UIConfig::Links)
                                        .Add("failure_messages", &UIConfig::FailureMessages)
                                        .Add("already_running", &UIConfig::AlreadyRunning);
  return s;
}

const Schema<config::Config>& Record<config::Config>::schema() {
  using config::Config;
  // A new setting that a file may carry needs an entry here, a value in DefaultConfig and, if it
  // has a valid range, a check in normalizeConfig. Whatever is listed here can also be set by an
  // update document, so settings reserved for the local file belong in LocalTrust.
  static const Schema<Config> s =
      Schema<Config>("Config", "app.Config")
          .Embed(&Config::Manifest)
          .Add("app_name", &Config::AppName)
          .Add("data_dir", &Config::DataDir, Omit::IfEmpty)
          .Add("global_timeout_seconds", &Config::GlobalTimeoutSeconds, Omit::IfEmpty)
          .Add("download_timeout_seconds", &Config::DownloadTimeoutSeconds, Omit::IfEmpty)
          .Add("request_timeout_millis", &Config::RequestTimeoutMillis, Omit::IfEmpty)
          .Add("max_document_bytes", &Config::MaxDocumentBytes, Omit::IfEmpty)
          .Add("parallel_downloads", &Config::ParallelDownloads, Omit::IfEmpty)
          .Add("stall_bytes", &Config::StallBytes, Omit::IfEmpty)
          .Add("stall_seconds", &Config::StallSeconds, Omit::IfEmpty)
          .Add("base_endpoints", &Config::BaseEndpoints, Omit::IfEmpty)
          .Add("ui", &Config::UI);
  return s;
}

}  // namespace models::json

namespace config {
namespace {

constexpr const char* kDefaultAppName = "Quellmarch";
constexpr const char* kDefaultChannel = "stable";
constexpr int32_t kDefaultGlobalTimeoutSeconds = 1800;
constexpr int32_t kDefaultDownloadTimeoutSeconds = 1800;
constexpr int32_t kDefaultRequestTimeoutMillis = 5000;
// 2 MiB, that is 2097152 bytes; the product is computed as int and fits.
constexpr int64_t kDefaultMaxDocumentBytes = 2 * 1024 * 1024;
constexpr int32_t kDefaultParallelDownloads = 8;
constexpr int32_t kDefaultMirrorPriority = 10;
// More transfers at once than this only add connections a mirror has to carry.
constexpr int32_t kMaxParallelDownloads = 32;

models::List<UILink> defaultLinks() {
  models::List<UILink> links = {
      UILink{"Наш Telegram", deployment::kTelegramChannelURL, "#229ED9"},
      UILink{"Наш Discord", deployment::kDiscordInviteURL, "#5865F2"},
      UILink{"Тех. поддержка", deployment::kSupportBotURL, "#B43AF2"},
  };
  // The present flag is set by hand after the elements are in place, as in defaultBaseEndpoints.
  links.present = true;
  return links;
}

models::List<models::BaseEndpoint> defaultBaseEndpoints() {
  // The order matters: entry i is paired with deployment::kMirrorBaseURLs[i]. Moving an entry in
  // one table alone would give a mirror's id and name to another mirror's address.
  static constexpr struct {
    const char* id;
    const char* name;
  } kMirrors[5] = {
      {"quellmarch-primary", "Launcher 1"}, {"quellmarch-backup", "Launcher 2"},
      {"quellmarch-mirror", "Launcher 3"},  {"reserve-one", "Launcher 4"},
      {"reserve-two", "Launcher 5"},
  };
  models::List<models::BaseEndpoint> bases;
  // The bound repeats the size of kMirrors, so a sixth mirror needs the table, its size, this
  // bound and the address table changed together.
  for (size_t i = 0; i < 5; ++i) {
    models::BaseEndpoint b;
    b.ID = kMirrors[i].id;
    b.Name = kMirrors[i].name;
    b.BaseURL = deployment::kMirrorBaseURLs[i];
    // The five mirrors share priority 10, so this value ranks none of them above another.
    b.Settings.Priority = kDefaultMirrorPriority;
    // The constant is used, not the configuration's own request timeout. A file that sets
    // request_timeout_millis to 8000 but gives no base_endpoints keeps 5000 for these mirrors.
    b.Settings.TimeoutMillis = kDefaultRequestTimeoutMillis;
    bases.push_back(std::move(b));
  }
  bases.present = true;
  return bases;
}

}  // namespace

// These values serve twice: as the starting point that a file is read onto, and as the source from
// which normalizeUIConfig refills empty texts. A text left empty here would have no fallback.
UIConfig DefaultUIConfig() {
  UIConfig ui;
  ui.WindowTitle = "Quellmarch Launcher Updater";
  ui.Heading = "Quellmarch Launcher Updater";
  ui.Subtitle = "Обновление и запуск лаунчера";
  ui.InitialStatus = "Подготовка обновления Quellmarch...";
  ui.Footer = "Пожалуйста, подождите. Лаунчер подготовит все необходимое автоматически.";
  // Adjacent literals are joined with nothing between them, so the space ending each piece is what
  // separates the words; the double line breaks split the message into paragraphs.
  ui.FailureMessage =
      "К сожалению, не удалось подключиться к серверам Quellmarch.\n\nВозможно, есть блокировка со стороны "
      "вашего ПК или провайдера.\n\nПожалуйста, проверьте наш сайт на наличие новой версии лаунчера. Если "
      "ничего не поможет, пожалуйста, напишите в нашу техническую поддержку, мы обязательно поможем.";
  ui.LaunchFailureMessage =
      "Не удалось запустить лаунчер Quellmarch.\n\nПожалуйста, попробуйте снова. Если ошибка повторится, "
      "напишите в нашу техническую поддержку.";
  ui.LaunchExistingText = "Запустить старую версию лаунчера";
  ui.LaunchExistingColor = "#42C97A";
  ui.CloseText = "Закрыть";
  ui.Status.CheckingUpdates = "Проверка обновлений Quellmarch...";
  ui.Status.Connecting = "Подключение к серверам обновлений...";
  ui.Status.PreparingJava = "Подготовка Java 8...";
  ui.Status.FetchingJavaList = "Получение списка файлов Java 8...";
  ui.Status.DownloadingJava = "Загрузка Java 8...";
  ui.Status.PreparingLauncher = "Подготовка лаунчера...";
  ui.Status.DownloadingLauncher = "Загрузка лаунчера...";
  ui.Status.LaunchingLauncher = "Запуск лаунчера Quellmarch...";
  ui.Status.ExtractingJava = "Распаковка Java...";
  ui.Links = defaultLinks();
  ui.FailureMessages.Proxy =
      "К сожалению, не удалось подключиться к серверам Quellmarch через прокси-сервер.\n\nПрокси-сервер, "
      "заданный в настройках системы (переменные https_proxy, http_proxy), отказал в соединении или "
      "недоступен.\n\nПожалуйста, проверьте настройки прокси или запустите обновление без него.";
  ui.FailureMessages.NoSpace =
      "К сожалению, на диске недостаточно места для обновления Quellmarch.\n\nПожалуйста, освободите место "
      "и запустите обновление снова.";
  ui.FailureMessages.Permission =
      "К сожалению, обновление Quellmarch не может записывать файлы в свою папку.\n\nЧаще всего так бывает, "
      "если программу однажды запустили через sudo и папка стала принадлежать администратору. Как это "
      "исправить, написано ниже.";
  ui.FailureMessages.Certificate =
      "К сожалению, не удалось проверить сертификат сервера обновлений Quellmarch.\n\nЧаще всего причина в "
      "неверных дате и времени на компьютере. Пожалуйста, проверьте часы и часовой пояс и запустите "
      "обновление снова.";
  ui.FailureMessages.Unavailable =
      "К сожалению, обновление Quellmarch недоступно для этой системы.\n\nСервер обновлений не предлагает "
      "версию для выбранного канала или для этой платформы. Пожалуйста, проверьте наш сайт или напишите в "
      "нашу техническую поддержку.";
  ui.FailureMessages.Unverified =
      "К сожалению, сервер обновлений Quellmarch прислал файл обновления без действительной подписи, и "
      "обновление было отклонено.\n\nВозможно, зеркало повреждено или подменено. Пожалуйста, попробуйте "
      "позже или напишите в нашу техническую поддержку.";
  ui.AlreadyRunning = "Обновление Quellmarch уже выполняется.";
  return ui;
}

// DataDir, StallBytes and StallSeconds stay unset, and of the manifest only the channel gets a
// value. The trusted root is left out too, as LoadConfig adds it.
Config DefaultConfig() {
  Config cfg;
  cfg.Manifest.Channel = kDefaultChannel;
  cfg.AppName = kDefaultAppName;
  cfg.GlobalTimeoutSeconds = kDefaultGlobalTimeoutSeconds;
  cfg.DownloadTimeoutSeconds = kDefaultDownloadTimeoutSeconds;
  cfg.RequestTimeoutMillis = kDefaultRequestTimeoutMillis;
  cfg.MaxDocumentBytes = kDefaultMaxDocumentBytes;
  cfg.ParallelDownloads = kDefaultParallelDownloads;
  cfg.BaseEndpoints = defaultBaseEndpoints();
  cfg.UI = DefaultUIConfig();
  return cfg;
}

void fillString(std::string& target, const std::string& fallback) {
  // Only a text of length zero counts as missing. A file with "footer": "" gets the default footer
  // back, while "footer": " " keeps its single space.
  if (target.empty()) target = fallback;
}

void normalizeUIConfig(UIConfig& ui) {
  // The whole set of defaults is built on each call, and the texts are copied from it one by one.
  const UIConfig d = DefaultUIConfig();
  fillString(ui.WindowTitle, d.WindowTitle);
  fillString(ui.Heading, d.Heading);
  fillString(ui.Subtitle, d.Subtitle);
  fillString(ui.InitialStatus, d.InitialStatus);
  fillString(ui.Footer, d.Footer);
  fillString(ui.FailureMessage, d.FailureMessage);
  fillString(ui.LaunchFailureMessage, d.LaunchFailureMessage);
  fillString(ui.LaunchExistingText, d.LaunchExistingText);
  fillString(ui.LaunchExistingColor, d.LaunchExistingColor);
  fillString(ui.CloseText, d.CloseText);
  fillString(ui.Status.CheckingUpdates, d.Status.CheckingUpdates);
  fillString(ui.Status.Connecting, d.Status.Connecting);
  fillString(ui.Status.PreparingJava, d.Status.PreparingJava);
  fillString(ui.Status.FetchingJavaList, d.Status.FetchingJavaList);
  fillString(ui.Status.DownloadingJava, d.Status.DownloadingJava);
  fillString(ui.Status.PreparingLauncher, d.Status.PreparingLauncher);
  fillString(ui.Status.DownloadingLauncher, d.Status.DownloadingLauncher);
  fillString(ui.Status.LaunchingLauncher, d.Status.LaunchingLauncher);
  fillString(ui.Status.ExtractingJava, d.Status.ExtractingJava);
  // The list is replaced as a whole, not merged: an empty list becomes the three default links,
  // while a list with one link stays at one. Empty fields inside a given link are not filled.
  if (ui.Links.empty()) ui.Links = d.Links;
  fillString(ui.FailureMessages.Proxy, d.FailureMessages.Proxy);
  fillString(ui.FailureMessages.NoSpace, d.FailureMessages.NoSpace);
  fillString(ui.FailureMessages.Permission, d.FailureMessages.Permission);
  fillString(ui.FailureMessages.Certificate, d.FailureMessages.Certificate);
  fillString(ui.FailureMessages.Unavailable, d.FailureMessages.Unavailable);
  fillString(ui.FailureMessages.Unverified, d.FailureMessages.Unverified);
  fillString(ui.AlreadyRunning, d.AlreadyRunning);
}

void normalizeConfig(Config& cfg) {
  fillString(cfg.AppName, kDefaultAppName);
  fillString(cfg.Manifest.Channel, kDefaultChannel);
  // Zero and negative numbers count as not set: -5 becomes 1800, while 1 is kept.
  if (cfg.GlobalTimeoutSeconds < 1) cfg.GlobalTimeoutSeconds = kDefaultGlobalTimeoutSeconds;
  if (cfg.DownloadTimeoutSeconds < 1) cfg.DownloadTimeoutSeconds = kDefaultDownloadTimeoutSeconds;
  if (cfg.RequestTimeoutMillis < 1) cfg.RequestTimeoutMillis = kDefaultRequestTimeoutMillis;
  if (cfg.MaxDocumentBytes < 1) cfg.MaxDocumentBytes = kDefaultMaxDocumentBytes;
  if (cfg.ParallelDownloads < 1) cfg.ParallelDownloads = kDefaultParallelDownloads;
  // Capping after the default is filled in keeps the limit for both sources: 0 becomes 8, 100
  // becomes 32, and a default raised above 32 would be cut as well.
  cfg.ParallelDownloads = std::min(cfg.ParallelDownloads, kMaxParallelDownloads);
  // The optional is tested before its value is read, since reading an empty one is undefined. The
  // two bounds differ on purpose of meaning: 0 bytes is dropped here, but 0 seconds below is kept
  // because it turns the detection off.
  if (cfg.StallBytes && *cfg.StallBytes < 1) cfg.StallBytes.reset();
  if (cfg.StallSeconds && *cfg.StallSeconds < 0) cfg.StallSeconds.reset();
  normalizeUIConfig(cfg.UI);
}

base::Result<void> DecodeConfigOnto(std::string_view json, Config& cfg) {
  // Nothing is normalized here, so a 0 or an empty text in the JSON stays in cfg until
  // normalizeConfig runs.
  return models::DecodeOnto(json, cfg);
}

std::string EncodeConfig(const Config& cfg) { return models::Encode(cfg); }

std::vector<std::string> appBundleConfigCandidates(const std::string& executable) {
  std::string dir = paths::Dir(executable);
  std::string contents = paths::Dir(dir);
  // Only the names of the two directories above the program are compared, and exactly:
  // /Apps/X.app/Contents/MacOS/x passes and leads to /Apps/X.app/Contents/Resources. Whether the
  // files exist is left to firstExisting.
  if (paths::Base(dir) != "MacOS" || paths::Base(contents) != "Contents") return {};
  std::string resources = paths::Join(contents, "Resources");
  return {paths::Join(resources, std::string(paths::kDocumentFileName)),
          paths::Join(resources, "config.json")};
}

namespace {

base::Result<std::string> firstExisting(const std::vector<std::string>& candidates) {
  // The order of the list is the order of precedence; later candidates are not looked at once one
  // is found.
  for (const std::string& candidate : candidates) {
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as not existing and is
    // passed over.
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    // Any other failure, such as a directory that may not be searched, ends the search. Going on
    // would quietly load a file of lower precedence in place of the one that could not be
    // examined.
    if (errno != ENOENT) return base::Fail(base::FromErrno(errno, "stat", candidate));
  }
  // Finding nothing is a success with an empty path, which LoadConfig takes as the sign to use the
  // defaults.
  return std::string();
}

std::vector<std::string> besideCandidates(const std::string& executable) {
  // Outside an app bundle this list is empty, and the search starts in the program's own
  // directory.
  std::vector<std::string> candidates = appBundleConfigCandidates(executable);
  std::string dir = paths::Dir(executable);
  candidates.push_back(paths::Join(dir, std::string(paths::kDocumentFileName)));
  candidates.push_back(paths::Join(dir, "config.json"));
  return candidates;
}

}  // namespace

base::Result<std::string> findConfigBeside(const std::string& executable) {
  return firstExisting(besideCandidates(executable));
}

base::Result<std::string> findConfig(const std::string& executable, const std::string& systemFile) {
  std::vector<std::string> candidates;
  if (!executable.empty()) candidates = besideCandidates(executable);
  // Placed last, so it is reached only when every candidate before it does not exist.
  candidates.push_back(systemFile);
  return firstExisting(candidates);
}

base::Result<std::string> findDefaultConfig() {
  std::error_code ec;
  // The overload with an error code reports a failed read through ec instead of throwing. The text
  // is copied into exe before the temporary path is destroyed.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).native();
  // An empty path makes findConfig try the system file alone.
  if (ec) exe.clear();
  // The kernel marks a program whose file was replaced or removed.
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "/opt/q/updater (deleted)" loses its last 10 characters and becomes
  // "/opt/q/updater".
  if (base::EndsWith(exe, kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return findConfig(exe, kSystemConfigFile);
}

namespace {

// The trusted root of a configuration file's text: its "trusted_root", else the built-in one.
base::Result<std::optional<trust::Root>> trustedRootIn(std::string_view json) {
  // The text is decoded a second time, into a record that knows only this one key, which keeps the
  // root apart from what DecodeConfigOnto can set.
  LocalTrust local;
  TRY(models::DecodeOnto(json, local));
  if (local.TrustedRoot) {
    // A root in the file that fails this check is an error; the built-in one is not tried in its
    // place.
    TRY_WRAP("trusted_root", trust::CheckRoot(*local.TrustedRoot));
    return local.TrustedRoot;
  }
  std::string_view builtIn = deployment::kTrustedRoot;
  // Having no root at all is a success with an empty optional, so callers must test TrustedRoot
  // before using it.
  if (builtIn.empty()) return std::nullopt;
  // Reached only when the file names no root. The prefix differs from the one above, so the error
  // tells which of the two was refused.
  return TRY_WRAP("built-in trusted_root", trust::ParseRoot(builtIn));
}

}  // namespace

base::Result<Config> LoadConfig(const std::string& path) {
  // Starting from the defaults means that keys the file leaves out keep their built-in values.
  Config cfg = DefaultConfig();
  std::string file = path;
  // The search runs only when no path is given. A given path that does not exist is a read error
  // below, while a search that finds nothing yields the defaults.
  if (file.empty()) file = TRY(findDefaultConfig());
  if (file.empty()) {
    // An object without keys leads trustedRootIn to the built-in root. The defaults are already
    // within their limits, so they are returned without normalization.
    cfg.TrustedRoot = TRY(trustedRootIn("{}"));
    return cfg;
  }
  std::string data = TRY(paths::ReadFile(file));
  TRY(DecodeConfigOnto(data, cfg));
  // Must come before the next line, which moves the text out of data.
  cfg.TrustedRoot = TRY(trustedRootIn(data));
  cfg.raw = std::move(data);
  // Runs after decoding because the file may have overwritten good defaults with empty texts or
  // numbers out of range.
  normalizeConfig(cfg);
  return cfg;
}

}  // namespace config
