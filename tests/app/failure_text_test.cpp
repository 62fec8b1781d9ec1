/*
 * Checks how an error becomes what the user reads: ClassifyFailure picks a kind, and failureText
 * combines the error, the UI texts and the FailureSite into a message and a block of details. The
 * helpers bury the cause under wraps and joins, so it has to be found by its attached detail or
 * errno and not by the outermost words. Later tests cover unknown details, shortening, shell
 * quoting and free space. Most texts are compared whole, so a change of wording has to be made
 * here too.
 */
#include "app/failure_text.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "downloader/errors.h"
#include "downloader/stall.h"
#include "install/runtime.h"
#include "sources/update_document.h"

namespace app {
namespace {

models::Endpoint mirror(const std::string& id, const std::string& name) {
  models::Endpoint e;
  e.ID = id;
  e.Name = name;
  return e;
}

// Every mirror failed, the last one with last.
base::Error allFailed(const base::Error& last, const std::string& name = "Launcher 5") {
  // The 503 of m1 is plain text without a status detail, so it cannot decide the kind; the detail
  // under test comes in with m2, whose name the details show.
  base::Error joined = base::Join({base::Wrap("m1", base::NewError("HTTP 503")), base::Wrap("m2", last)});
  return base::Wrap("connect to update endpoints",
                    downloader::AllEndpointsFailed(mirror("m2", name), last, joined));
}

// The curl code travels in the detail and the text only in the message. The expected reasons are
// worded differently from text, so they must come from the code.
base::Error transport(int curlCode, const std::string& text) {
  return base::WithDetail("Get \"https://m/x\": " + text, downloader::TransportError(curlCode));
}

// The callers set one of the two numbers and leave the other 0: a status when the proxy answered
// CONNECT with a refusal, a curl code when it could not be reached.
base::Error proxy(int connectStatus, int curlCode) {
  downloader::ProxyError d;
  d.proxy = "http://proxy.example:3128";
  d.connectStatus = connectStatus;
  d.curlCode = curlCode;
  return base::WithDetail("proxy failed", d);
}

// Each text is different, so a message picked for the wrong kind shows up. Network uses
// FailureMessage; the other kinds have their entry in FailureMessages.
config::UIConfig ui() {
  config::UIConfig u = config::DefaultUIConfig();
  u.FailureMessage = "network text";
  u.FailureMessages = {.Proxy = "proxy text",
                       .NoSpace = "no space text",
                       .Permission = "permission text",
                       .Certificate = "certificate text",
                       .Unavailable = "unavailable text",
                       .Unverified = "unverified text"};
  return u;
}

// The extra byte tests rounding: 150 MB and one byte must be shown as 151, since showing 150 would
// understate the need. The free 20 MB are exact and stay 20.
const FailureSite kSite{.dataDir = "/home/p/.local/share/Quellmarch",
                        .logPath = "/home/p/.local/share/Quellmarch/updater/logs/updater-20240501.log",
                        .neededBytes = 150 * 1024 * 1024 + 1,
                        .freeBytes = 20 * 1024 * 1024};
// The last line of the expected details in every case of the table below.
const std::string kLog = "Журнал: /home/p/.local/share/Quellmarch/updater/logs/updater-20240501.log";

TEST(FailureTextTest, EachKindHasItsTextAndItsDetails) {
  // The cases also fix precedence. A full disk wins over a mirror's status joined to it, and a
  // proxy's refusal wins over the other mirror's failure. A quota error reads like a full disk.
  // EACCES yields a chown command, but EROFS yields a reason, as a new owner does not make a
  // read-only mount writable. An error without a known kind falls to Network and shows only the
  // last line of its attempts.
  struct Case {
    const char* name;
    base::Error err;
    FailureKind kind;
    std::string message;
    std::string details;  // "<clock>" stands for the computer's time line
  } cases[] = {
      {"a mirror's status", allFailed(downloader::newHTTPStatusError(503, {})), FailureKind::Network,
       "network text", "Ошибка: Launcher 5\nПричина: сервер ответил HTTP 503\n" + kLog},
      {"a name that does not resolve",
       allFailed(transport(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host")), FailureKind::Network,
       "network text", "Ошибка: Launcher 5\nПричина: адрес сервера не найден (DNS)\n" + kLog},
      {"a stalled transfer", allFailed(base::WithDetail("transfer stalled", downloader::StalledError{})),
       FailureKind::Network, "network text",
       "Ошибка: Launcher 5\nПричина: передача данных остановилась\n" + kLog},
      {"no kind: the error's own words, the last attempt",
       allFailed(base::NewError(
           "attempt 1/3: size mismatch: got 2, want 1\nattempt 2/3: size mismatch: got 3, want 1")),
       FailureKind::Network, "network text",
       "Ошибка: Launcher 5\nПричина: attempt 2/3: size mismatch: got 3, want 1\n" + kLog},
      {"a proxy's refusal over mirrors that failed otherwise", allFailed(proxy(403, 0)), FailureKind::Proxy,
       "proxy text", "Прокси: http://proxy.example:3128\nПричина: прокси-сервер ответил HTTP 403\n" + kLog},
      {"a proxy that cannot be reached", allFailed(proxy(0, CURLE_COULDNT_CONNECT)), FailureKind::Proxy,
       "proxy text",
       "Прокси: http://proxy.example:3128\nПричина: прокси-сервер не принимает подключение\n" + kLog},
      {"a full disk", base::Wrap("prepare Java runtime", base::FromErrno(ENOSPC, "write", "/x")),
       FailureKind::NoSpace, "no space text",
       "Папка: /home/p/.local/share/Quellmarch\nСвободно: 20 МБ, нужно не меньше 151 МБ\n" + kLog},
      {"a quota", base::Wrap("save updater state", base::FromErrno(EDQUOT, "write", "/x")),
       FailureKind::NoSpace, "no space text",
       "Папка: /home/p/.local/share/Quellmarch\nСвободно: 20 МБ, нужно не меньше 151 МБ\n" + kLog},
      {"a directory root took", base::Wrap("prepare launcher", base::FromErrno(EACCES, "open", "/x")),
       FailureKind::Permission, "permission text",
       "Папка: /home/p/.local/share/Quellmarch\nКоманда: sudo chown -R \"$USER\": "
       "'/home/p/.local/share/Quellmarch'\n" +
           kLog},
      {"a read-only mount", base::Wrap("prepare launcher", base::FromErrno(EROFS, "open", "/x")),
       FailureKind::Permission, "permission text",
       "Папка: /home/p/.local/share/Quellmarch\nПричина: раздел диска доступен только для чтения\n" + kLog},
      {"a certificate (the clock)",
       allFailed(transport(CURLE_PEER_FAILED_VERIFICATION, "certificate has expired")),
       FailureKind::Certificate, "certificate text",
       "Ошибка: Launcher 5\n<clock>\nПричина: сертификат сервера не прошёл проверку\n" + kLog},
      {"a document of another channel",
       allFailed(base::WithDetail("remote config channel", sources::OtherChannel("beta", "stable"))),
       FailureKind::Unavailable, "unavailable text",
       "Причина: канал обновлений \"stable\" не предлагается (сервер прислал \"beta\")\n" + kLog},
      {"no runtime for this platform",
       base::WithDetail("no runtime for linux/386", install::NoRuntimeForPlatform("linux", "386")),
       FailureKind::Unavailable, "unavailable text", "Причина: нет Java для linux/386\n" + kLog},
      {"a document its signature refuses",
       allFailed(base::WithDetail("signed by 0 of the 2 keys", sources::UnverifiedDocument{})),
       FailureKind::Unverified, "unverified text",
       "Ошибка: Launcher 5\nПричина: подпись файла обновления не подтверждена\n" + kLog},
      {"the disk before the mirror's status",
       base::Join({base::FromErrno(ENOSPC, "write", "/x"), downloader::newHTTPStatusError(503, {})}),
       FailureKind::NoSpace, "no space text",
       "Папка: /home/p/.local/share/Quellmarch\nСвободно: 20 МБ, нужно не меньше 151 МБ\n" + kLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyFailure(c.err), c.kind);
    FailureText text = failureText(c.err, ui(), kSite);
    EXPECT_EQ(text.message, c.message);
    std::string want = c.details;
    // The time cannot be known beforehand, so the placeholder is replaced by the clock line found
    // in the actual details; the comparison at the end of the loop then still checks its position
    // and all the text around it.
    if (auto at = want.find("<clock>"); at != std::string::npos) {
      const std::string prefix = "Время на компьютере: ";
      auto line = text.details.find(prefix);
      // Must be an ASSERT: substr throws std::out_of_range when given npos as its start.
      ASSERT_NE(line, std::string::npos) << text.details;
      // 7 is the length of "<clock>". The copied part ends before the newline, which the expected
      // text already has after the placeholder.
      want.replace(at, 7, text.details.substr(line, text.details.find('\n', line) - line));
      EXPECT_EQ(text.details.substr(line + prefix.size(), 16).size(), 16u) << "YYYY-MM-DD HH:MM";
    }
    EXPECT_EQ(text.details, want);
  }
}

TEST(FailureTextTest, KeysOfTheKinds) {
  EXPECT_EQ(failureKindKey(FailureKind::Network), "");
  EXPECT_EQ(failureKindKey(FailureKind::Proxy), "proxy");
  EXPECT_EQ(failureKindKey(FailureKind::NoSpace), "no_space");
  EXPECT_EQ(failureKindKey(FailureKind::Permission), "permission");
  EXPECT_EQ(failureKindKey(FailureKind::Certificate), "certificate");
  EXPECT_EQ(failureKindKey(FailureKind::Unavailable), "unavailable");
  EXPECT_EQ(failureKindKey(FailureKind::Unverified), "unverified");
}

TEST(FailureTextTest, DetailsLeaveOutWhatIsNotKnown) {
  FailureSite nothing;
  EXPECT_EQ(failureText(base::FromErrno(ENOSPC, "write", "/x"), ui(), nothing).details, "");
  EXPECT_EQ(failureText(base::FromErrno(EACCES, "open", "/x"), ui(), nothing).details, "");
  // One free byte is shown as 1 MB, so free space is rounded up as well; a needed size of 0 drops
  // the "needed" half of the line.
  FailureSite freeOnly{.dataDir = "/d", .logPath = "", .neededBytes = 0, .freeBytes = 1};
  EXPECT_EQ(failureText(base::FromErrno(ENOSPC, "write", "/x"), ui(), freeOnly).details,
            "Папка: /d\nСвободно: 1 МБ");
}

TEST(FailureTextTest, OwnWordsOfALongErrorKeepTheirStartAndTheirEnd) {
  // With the 27 characters before the run of "a", start has 227 bytes; end adds 27, which makes
  // 254.
  const std::string start = "save updater state: rename " + std::string(200, 'a');
  const std::string end = "/state.json: Is a directory";
  FailureText text = failureText(base::NewError(start + end), ui(), FailureSite{});
  ASSERT_TRUE(text.details.starts_with("Причина: save updater state: rename aaa")) << text.details;
  EXPECT_TRUE(text.details.ends_with(end)) << text.details;
  EXPECT_NE(text.details.find("…"), std::string::npos);
  // Sizes count bytes. In UTF-8 the label takes 16 and the ellipsis 3, so more than 19 of the 254
  // bytes must have been cut for the result to be shorter.
  EXPECT_LT(text.details.size(), start.size() + end.size());
}

TEST(FailureTextTest, ChownCommandQuotesTheDirectoryForTheShell) {
  // The single quotes keep a path with a space as one argument. $USER stays in double quotes for
  // the user's own shell to expand before sudo runs, which gives the user's name and not root's.
  EXPECT_EQ(chownCommand("/home/p/My Games/Quellmarch"),
            "sudo chown -R \"$USER\": '/home/p/My Games/Quellmarch'");
  // Nothing can be escaped inside single quotes, so the quote in o'neil becomes four characters:
  // one closes the string, a backslash and a quote stand for the quote itself, and the last opens
  // the string again.
  EXPECT_EQ(chownCommand("/home/o'neil/Q"), "sudo chown -R \"$USER\": '/home/o'\\''neil/Q'");
}

TEST(FailureTextTest, FreeBytesAreThoseOfTheNearestExistingDirectory) {
  auto atRoot = freeBytesAt("/");
  ASSERT_TRUE(atRoot.has_value());
  // None of the three directories exists, so the lookup has to climb to "/" to find a filesystem
  // to ask.
  auto below = freeBytesAt("/nonexistent-dir-of-the-test/a/b");
  ASSERT_TRUE(below.has_value());
  // Compared with 0 and not with atRoot, because other processes can change the free space between
  // the two calls. The test needs some space free on the filesystem of "/".
  EXPECT_GT(*below, 0);
}

}  // namespace
}  // namespace app
