/*
 * Turns an error chain into the main text and the detail lines of the failure dialog. failureText
 * asks ClassifyFailure for the kind, then searches the same chain again for the typed detail that
 * holds the words or numbers to show. A detail with nothing to say stays an empty string, and
 * joinLines drops it. No state is kept between calls, and free space is not measured while a text
 * is built: it arrives in FailureSite, which the caller fills beforehand.
 */
#include "app/failure_text.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "app/recovery.h"
#include "base/context.h"
#include "base/strings.h"
#include "downloader/errors.h"
#include "downloader/stall.h"
#include "install/runtime.h"
#include "paths/paths.h"
#include "sources/update_document.h"

namespace app {
namespace {

// Counted together: a message of 200 code points is kept whole, while one of 201 keeps its first
// 80 and last 120 and has the single one between them replaced by the ellipsis.
constexpr size_t kCauseHead = 80;   // code points of an error's own words kept before a cut
constexpr size_t kCauseTail = 120;  // and after it

// The last line of an error's message (a retried transfer's last attempt), its middle cut
// out when long: the start names the operation, the end the reason.
std::string shortCause(std::string_view message) {
  message = base::TrimSpace(message);
  // The trim above has to come first: with a newline still at the end, the last line found here
  // would be empty.
  if (auto nl = message.rfind('\n'); nl != std::string_view::npos)
    message = base::TrimSpace(message.substr(nl + 1));
  // Byte offsets at which code points start. Cutting only at these keeps a multi-byte UTF-8
  // character, such as a Cyrillic letter, from being split.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < message.size(); pos += base::DecodeRune(message, pos).size)
    starts.push_back(pos);
  if (starts.size() <= kCauseHead + kCauseTail) return std::string(message);
  return std::string(message.substr(0, starts[kCauseHead])) + "…" +
         std::string(message.substr(starts[starts.size() - kCauseTail]));
}

// An error without an Errno detail, or with another code, only passes the search on to the rest of
// the chain.
bool hasErrno(const base::Error& err, std::initializer_list<int> codes) {
  return err.Any([&](const base::Error& e) {
    auto* d = dynamic_cast<const base::Errno*>(e.Detail());
    if (!d) return false;
    for (int c : codes)
      if (d->code == c) return true;
    return false;
  });
}

std::string mebibytes(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  // Rounds up to a whole unit: 1 byte gives 1, 1048576 bytes give 1 and 1048577 give 2.
  return fmt::format("{} МБ", (bytes + kMiB - 1) / kMiB);
}

// Certificates are judged by their validity dates against this machine's clock, so showing it lets
// the user spot a wrong date.
std::string localClock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// The error of the last mirror tried when err says every mirror failed; err otherwise.
const base::Error& lastMirrorError(const base::Error& err) {
  // The result refers into err, so it may be used only while err lives. A missing LastError falls
  // back to err itself.
  if (auto* failed = base::Find<downloader::AllEndpointsFailedError>(err))
    if (failed->LastError) return *failed->LastError;
  return err;
}

// The first match wins, and only the last mirror's error is searched: if an earlier mirror
// answered 404 and the last one stalled, the stall is what the user reads.
std::string networkCause(const base::Error& err) {
  const base::Error& last = lastMirrorError(err);
  if (auto* status = base::Find<downloader::HttpStatusError>(last))
    return fmt::format("сервер ответил HTTP {}", status->statusCode);
  if (base::Find<downloader::StalledError>(last)) return "передача данных остановилась";
  if (base::IsDeadlineExceeded(last)) return "истекло время, отведённое на обновление";
  if (auto* transport = base::Find<downloader::TransportError>(last)) {
    switch (downloader::transportKindOf(transport->curlCode)) {
      case downloader::TransportKind::Resolve:
        return "адрес сервера не найден (DNS)";
      case downloader::TransportKind::Connect:
        return "сервер не принимает подключение";
      case downloader::TransportKind::Timeout:
        return "сервер не ответил вовремя";
      default:
        return "соединение с сервером прервано";
    }
  }
  // No kind says more than the error itself (a file that failed its check, a document that
  // did not decode, a file of the data directory): its own words, shortened.
  return shortCause(last.Message());
}

std::string proxyCause(const downloader::ProxyError& proxy) {
  // A nonzero status means the proxy did answer, for example with 407, so the curl code matters
  // only when it is zero.
  if (proxy.connectStatus != 0) return fmt::format("прокси-сервер ответил HTTP {}", proxy.connectStatus);
  if (downloader::transportKindOf(proxy.curlCode) == downloader::TransportKind::Connect)
    return "прокси-сервер не принимает подключение";
  return "адрес прокси-сервера не найден (DNS)";
}

// Skips empty lines and ends without a newline: "", "a", "", "b" become "a" and "b" on two lines.
// Callers can therefore pass optional lines unchecked.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// The order of the tests is the priority: a chain with both EACCES and a ProxyError is Permission.
// Whatever no test recognises ends as Network, which is why networkCause must also cope with
// errors that have nothing to do with a connection.
FailureKind ClassifyFailure(const base::Error& err) {
  if (hasErrno(err, {ENOSPC, EDQUOT})) return FailureKind::NoSpace;
  if (hasErrno(err, {EACCES, EPERM, EROFS})) return FailureKind::Permission;
  if (base::Find<downloader::ProxyError>(err)) return FailureKind::Proxy;
  if (downloader::FindCertificateFailure(err)) return FailureKind::Certificate;
  if (base::Find<sources::UnverifiedDocument>(err)) return FailureKind::Unverified;
  if (base::Find<sources::OtherChannel>(err) || base::Find<install::NoRuntimeForPlatform>(err))
    return FailureKind::Unavailable;
  return FailureKind::Network;
}

std::string_view failureKindKey(FailureKind kind) {
  switch (kind) {
    case FailureKind::Network:
      return "";
    case FailureKind::Proxy:
      return "proxy";
    case FailureKind::NoSpace:
      return "no_space";
    case FailureKind::Permission:
      return "permission";
    case FailureKind::Certificate:
      return "certificate";
    case FailureKind::Unavailable:
      return "unavailable";
    case FailureKind::Unverified:
      return "unverified";
  }
  return "";
}

std::optional<int64_t> freeBytesAt(const std::string& path) {
  std::string at = path;
  // Climbs one directory at a time while the path does not exist, so a data directory not created
  // yet is measured by its nearest existing parent. Errors other than ENOENT end the search, and
  // the count of 64 bounds it.
  for (int up = 0; up < 64 && !at.empty(); ++up) {
    struct statvfs fs;
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize, not
    // f_bsize.
    if (::statvfs(at.c_str(), &fs) == 0)
      return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (errno != ENOENT || at == "/") return std::nullopt;
    at = paths::Dir(at);
  }
  return std::nullopt;
}

std::string chownCommand(const std::string& dir) {
  std::string quoted = "'";
  // Inside single quotes the shell takes everything literally except the quote itself, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : dir) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // $USER is expanded by the user's own shell before sudo starts, so it names the user and not
  // root.
  return "sudo chown -R \"$USER\": " + quoted;
}

FailureText failureText(const base::Error& err, const config::UIConfig& ui, const FailureSite& site) {
  const config::UIFailureMessages& texts = ui.FailureMessages;
  const std::string log = site.logPath.empty() ? "" : "Журнал: " + site.logPath;
  const std::string folder = site.dataDir.empty() ? "" : "Папка: " + site.dataDir;
  const std::string mirror = failureDiagnostic(err);
  switch (ClassifyFailure(err)) {
    case FailureKind::Network:
      return {ui.FailureMessage, joinLines({mirror, "Причина: " + networkCause(err), log})};
    case FailureKind::Proxy: {
      // Dereferenced without a check: this holds only as long as ClassifyFailure returns Proxy
      // solely when the chain has a ProxyError.
      const auto& proxy = *base::Find<downloader::ProxyError>(err);
      std::string name = proxy.proxy.empty() ? "" : "Прокси: " + proxy.proxy;
      return {texts.Proxy, joinLines({name, "Причина: " + proxyCause(proxy), log})};
    }
    case FailureKind::NoSpace: {
      std::string space;
      // With 10 MiB free and 52428801 bytes needed this shows 10 and 51. A need of 0 means
      // unknown, so only the free space is told.
      if (site.freeBytes && site.neededBytes > 0)
        space = fmt::format("Свободно: {}, нужно не меньше {}", mebibytes(*site.freeBytes),
                            mebibytes(site.neededBytes));
      else if (site.freeBytes)
        space = "Свободно: " + mebibytes(*site.freeBytes);
      return {texts.NoSpace, joinLines({folder, space, log})};
    }
    case FailureKind::Permission: {
      // EROFS shares its kind with EACCES and EPERM, but changing the owner cannot help on a
      // read-only file system, so no command is offered.
      std::string fix = hasErrno(err, {EROFS})
                            ? "Причина: раздел диска доступен только для чтения"
                            : (site.dataDir.empty() ? "" : "Команда: " + chownCommand(site.dataDir));
      return {texts.Permission, joinLines({folder, fix, log})};
    }
    case FailureKind::Certificate:
      return {texts.Certificate, joinLines({mirror, "Время на компьютере: " + localClock(),
                                            "Причина: сертификат сервера не прошёл проверку", log})};
    case FailureKind::Unavailable: {
      std::string cause;
      if (auto* channel = base::Find<sources::OtherChannel>(err))
        cause = fmt::format("Причина: канал обновлений {} не предлагается (сервер прислал {})",
                            base::Quote(channel->requested), base::Quote(channel->channel));
      else if (auto* platform = base::Find<install::NoRuntimeForPlatform>(err))
        cause = fmt::format("Причина: нет Java для {}/{}", platform->os, platform->arch);
      return {texts.Unavailable, joinLines({cause, log})};
    }
    case FailureKind::Unverified:
      return {texts.Unverified,
              joinLines({mirror, "Причина: подпись файла обновления не подтверждена", log})};
  }
  return {ui.FailureMessage, joinLines({mirror, log})};
}

}  // namespace app
