// What the failure dialog of the built program says, per kind of failure, read from the fake
// zenity's --text; failures before the window; the second updater's notice; a progress
// window the player closes.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "downloader/test_tls.h"
#include "mirrors.h"
#include "progress/fake_desktop.h"
#include "progress/texts.h"
#include "support/archives.h"
#include "support/digest.h"
#include "support/test_server.h"
#include "support/update_mirror.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using progresstest::answers;
using progresstest::Behaviour;
using progresstest::FakeDesktop;
using testsupport::ProgramEnv;
using testsupport::ProgramRun;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::updater_binary;
using testsupport::write_file;

// Every call of the fake desktop's programs, in order, with its arguments.
std::vector<std::vector<std::string>> all_calls(const FakeDesktop& desktop) {
  std::vector<std::vector<std::string>> out;
  // desktop.args() takes the number of the call per program, counting from 1. The map starts each
  // count at 0, so the calls a, b, a are read as a 1, b 1, a 2.
  std::map<std::string, int> made;
  for (const std::string& program : desktop.calls()) out.push_back(desktop.args(program, ++made[program]));
  return out;
}

// The text of the last question dialog, or "".
std::string question_text(const FakeDesktop& desktop) {
  // A later question overwrites an earlier one. The result stays empty if no question was shown,
  // which makes a comparison with an expected text fail.
  std::string text;
  for (const std::vector<std::string>& args : all_calls(desktop)) {
    // The progress window may be a call of the same program, so the first argument decides whether
    // a call is a question.
    if (args.empty() || args[0] != "--question") continue;
    // Stopping one short of the end keeps a last "--text" without a value from reading past the
    // arguments.
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--text") text = args[i + 1];
  }
  return text;
}

// Finds the log by its prefix because the rest of the name varies. It returns the first match in
// directory order, so callers need a data directory with a single log. A missing directory gives
// "", where the iterator would throw.
std::string day_log(const std::string& root) {
  if (!fs::is_directory(root + "/updater/logs")) return "";
  for (const auto& e : fs::directory_iterator(root + "/updater/logs"))
    if (e.path().filename().string().starts_with("updater-")) return e.path().string();
  return "";
}

// A user's machine: home, data home, no proxy unless a case sets one.
class FailureDialogTest : public ::testing::Test {
 protected:
  // Both homes lie in the temporary directory, so a run cannot touch the real user's data. The
  // proxy variables are cleared because one inherited from the machine running the tests would
  // change which failure appears.
  FailureDialogTest() {
    env.vars["HOME"] = dir.join("home");
    env.vars["XDG_DATA_HOME"] = dir.join("data");
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env.vars[v] = std::nullopt;
  }

  // Overwrites config.json on each call with a single mirror, whose name "Mirror one" is what the
  // dialogs quote. baseURL goes into the JSON as it is, so it must hold no quotes or backslashes.
  ProgramRun run(const std::string& baseURL, const ProgramEnv& e, const std::vector<std::string>& more = {}) {
    write_file(dir.join("config.json"), R"({"request_timeout_millis": 2000, "global_timeout_seconds": 60,
      "base_endpoints": [{"id": "m1", "name": "Mirror one", "base_url": ")" +
                                            baseURL + R"("}]})");
    std::vector<std::string> args = {"-config", dir.join("config.json")};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(updater_binary(), args, e);
  }

  // Follows from XDG_DATA_HOME as the constructor sets it. Runs given -data-dir keep their files
  // elsewhere and must not be checked against this path.
  std::string root() const { return dir.join("data/Quellmarch"); }

  TempDir dir;
  ProgramEnv env;
};

TEST_F(FailureDialogTest, EachKindShowsItsTextWithTheCauseAndTheLog) {
  // The messages are written out in full, so a change of wording in the program fails the test.
  // Only the line breaks are computed, by progress::wrapText.
  const std::string network =
      "К сожалению, не удалось подключиться к серверам Quellmarch.\n\nВозможно, есть блокировка со стороны "
      "вашего ПК или провайдера.\n\nПожалуйста, проверьте наш сайт на наличие новой версии лаунчера. Если "
      "ничего не поможет, пожалуйста, напишите в нашу техническую поддержку, мы обязательно поможем.";
  const std::string unavailable =
      "К сожалению, обновление Quellmarch недоступно для этой системы.\n\nСервер обновлений не предлагает "
      "версию для выбранного канала или для этой платформы. Пожалуйста, проверьте наш сайт или напишите в "
      "нашу техническую поддержку.";
  const std::string proxyText =
      "К сожалению, не удалось подключиться к серверам Quellmarch через прокси-сервер.\n\nПрокси-сервер, "
      "заданный в настройках системы (переменные https_proxy, http_proxy), отказал в соединении или "
      "недоступен.\n\nПожалуйста, проверьте настройки прокси или запустите обновление без него.";
  const std::string certificate =
      "К сожалению, не удалось проверить сертификат сервера обновлений Quellmarch.\n\nЧаще всего причина в "
      "неверных дате и времени на компьютере. Пожалуйста, проверьте часы и часовой пояс и запустите "
      "обновление снова.";

  testsupport::HttpServer noRuntime, otherChannel, failing;
  noRuntime.serve("/tovik-updater.json", mirrortest::document("stable", 1));
  otherChannel.serve("/tovik-updater.json", mirrortest::document("beta", 1));
  failing.serve("/tovik-updater.json", "busy", 503);
  testserver::Reply refused;
  // This reply goes to whatever request arrives, CONNECT included, so no tunnel is ever opened
  // through this proxy.
  refused.status = 403;
  testserver::Server proxy(testserver::always(refused));
  // A mirror whose certificate no authority the program trusts has issued (as an expired one,
  // or one the computer's wrong clock makes look so, is refused).
  testtls::Authority issuer("quellmarch-test-untrusted"), trusted("quellmarch-test-trusted");
  auto tls = issuer.serverContext();
  testserver::Reply doc;
  doc.body = mirrortest::document("stable", 1);
  testserver::Server untrusted(testserver::always(doc), tls.get());
  // The bundle holds only the trusted authority. The first TLS server therefore fails on its
  // issuer, while the expired certificate comes from an authority in the bundle and can fail on
  // its dates alone.
  write_file(dir.join("bundle.pem"), trusted.pem());
  auto expiredTLS = trusted.serverContext(testtls::Authority::Validity::Expired);
  testserver::Server expired(testserver::always(doc), expiredTLS.get());

  // The variables are laid over a copy of the fixture's environment. The details are the lines
  // expected between the message and the log line, in order.
  struct Case {
    const char* name;
    std::string baseURL;
    std::map<std::string, std::string> vars;
    std::string message;
    std::vector<std::string> details;  // "<clock>": the computer's time line
  } cases[] = {
      {"a mirror that answers 503",
       failing.url("/"),
       {},
       network,
       {"Ошибка: Mirror one", "Причина: сервер ответил HTTP 503"}},
      {"no runtime for this platform",
       noRuntime.url("/"),
       {},
       unavailable,
       {"Причина: нет Java для linux/" + mirrortest::kProgramArch}},
      {"a document of another channel",
       otherChannel.url("/"),
       {},
       unavailable,
       {"Причина: канал обновлений \"stable\" не предлагается (сервер прислал \"beta\")"}},
      // The mirror's name is never resolved: the proxy gets it in CONNECT and refuses.
      {"a proxy that refuses",
       "https://mirror.example.invalid/updates",
       {{"https_proxy", proxy.origin()}},
       proxyText,
       {"Прокси: " + proxy.origin(), "Причина: прокси-сервер ответил HTTP 403"}},
      {"a certificate no trusted authority issued",
       untrusted.url("/"),
       {{"SSL_CERT_FILE", dir.join("bundle.pem")}},
       certificate,
       {"Ошибка: Mirror one", "<clock>", "Причина: сертификат сервера не прошёл проверку"}},
      {"a certificate that expired (or a clock that runs ahead)",
       expired.url("/"),
       {{"SSL_CERT_FILE", dir.join("bundle.pem")}},
       certificate,
       {"Ошибка: Mirror one", "<clock>", "Причина: сертификат сервера не прошёл проверку"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty data directory: day_log() takes the first log it meets, and a
    // document cached by one case would be the baseline of the next.
    fs::remove_all(dir.join("data"));
    FakeDesktop desktop;
    desktop.install("zenity", answers("", 1));
    ProgramEnv e = env;
    for (const auto& [k, v] : c.vars) e.vars[k] = v;

    ProgramRun r = run(c.baseURL, e);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The newline here and the one before each detail leave one blank line between the message and
    // the details. The log's path can be added only after the run has created the file.
    std::string want = c.message + "\n";
    for (const std::string& line : c.details) want += "\n" + line;
    want += "\nЖурнал: " + day_log(root());
    std::string got = question_text(desktop);
    // The time shown cannot be predicted, so the actual line is copied into the expected text and
    // only its label and position are checked. If the newline before it is at 100 and the next one
    // at 140, substr(101, 39) takes the line without either; 7 is the length of "<clock>".
    if (auto at = want.find("<clock>"); at != std::string::npos) {
      auto line = got.find("\nВремя на компьютере: ");
      ASSERT_NE(line, std::string::npos) << got;
      want.replace(at, 7, got.substr(line + 1, got.find('\n', line + 1) - line - 1));
    }
    // Wrapping comes last, after the placeholder is gone, because line breaks depend on the final
    // length of the text.
    EXPECT_EQ(got, progress::wrapText(want));
  }
  EXPECT_EQ(proxy.requests().size(), 3u) << "the proxy's 403 is retried as a mirror's would be";
  // A failed EXPECT does not end the test, so the check on the first request must not index an
  // empty list.
  if (!proxy.requests().empty()) {
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  }
}

TEST_F(FailureDialogTest, FailuresBeforeTheWindowAreShownInADialog) {
  struct Case {
    const char* name;
    // The expected details end with the cause. These failures come before the data directory
    // exists, so there is no log to name.
    std::string config;
    std::string details;
  } cases[] = {
      {"a value of the wrong type", "{\n  \"channel\": \"stable\",\n  \"parallel_downloads\": \"8\"\n}",
       "Причина: the key \"parallel_downloads\" must be a whole number, not a text (in " +
           dir.join("bad.json") + ")"},
      {"not JSON", "{\n  \"channel\": \"stable\"\n  \"parallel_downloads\": 8\n}",
       "Причина: the configuration file " + dir.join("bad.json") +
           " is not valid JSON: line 3, column 22: syntax error while parsing object - unexpected string "
           "literal; "
           "expected '}'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.install("zenity", answers("", 1));
    // Each case overwrites the same file, whose path is part of the expected message.
    write_file(dir.join("bad.json"), c.config);

    ProgramRun r = run_program(updater_binary(), {"-config", dir.join("bad.json")}, env);

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        question_text(desktop),
        progress::wrapText(
            "К сожалению, не удалось прочитать файл настроек обновления Quellmarch.\n\nФайл повреждён или "
            "заполнен неверно. Пожалуйста, исправьте или удалите его и запустите обновление снова. Если "
            "ничего не поможет, напишите в нашу техническую поддержку.\n\n" +
            c.details));
    std::vector<std::string> question = desktop.args("zenity", 2);
    // The title is read at index 2 below, so too short a list of arguments must end the test here.
    ASSERT_GE(question.size(), 3u);
    EXPECT_EQ(question[2], "Quellmarch Launcher Updater") << "the built-in title";
    // The error output gives the same cause without the Russian label. strlen counts bytes, as
    // substr does: seven Cyrillic letters of two bytes each in UTF-8, a colon and a space make 16,
    // not 9.
    EXPECT_EQ(mirrortest::finalError(r.err),
              "Quellmarch updater failed: " + c.details.substr(std::strlen("Причина: ")) + "\n");
    // A rejected configuration must leave no trace on disk, not even the directory for logs.
    EXPECT_FALSE(fs::exists(dir.join("data"))) << "nothing is created";
  }
}

// A port on loopback that nothing listens on when it is returned.
int freePort() {
  // Binding to port 0, the value left by the zeroed address, makes the kernel choose a free port,
  // which getsockname then reports. The result is 0 if either call fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Tells whether something listens on the port by making a real connection. It is closed at once
// without sending anything, so each probe costs the listener one empty connection.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Debian's tinyproxy in the foreground on a loopback port, allowing CONNECT to port 1 only:
// a tunnel to any mirror is refused with "403 Access violation" (tinyproxy 1.11.1, measured).
class Tinyproxy {
 public:
  // Writes the configuration, starts the proxy as a child process and waits until it accepts
  // connections. port_ has its value before the body runs, so the file and url() agree on the
  // port.
  explicit Tinyproxy(const TempDir& dir) : port_(freePort()) {
    const std::string conf = dir.join("tinyproxy.conf");
    write_file(conf,
               fmt::format("Port {}\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nConnectPort 1\n", port_));
    // The child silences its output and becomes tinyproxy. If exec fails it leaves through _exit,
    // so that it does not run the exit handlers it shares with the test program.
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Polls every 10 ms and gives up after 500 tries, about 5 s. The constructor reports nothing
    // on a timeout, so the caller has to ask up().
    for (int i = 0; i < 500 && pid_ > 0 && !accepts(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Tinyproxy() {
    // The check matters beyond a failed fork: kill with -1 signals every process the user may
    // signal, and with 0 the whole process group. waitpid then collects the child so that no
    // zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A positive pid shows only that fork worked. The child may have exited with 127 since, so the
  // port is probed as well.
  bool up() const { return pid_ > 0 && accepts(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

TEST_F(FailureDialogTest, RealProxyThatRefusesIsNamedAsTheProxy) {
  if (!fs::exists("/usr/bin/tinyproxy"))
    GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
  Tinyproxy proxy(dir);
  // Without a listening proxy the run would fail on the connection and not on the refusal this
  // test is about.
  ASSERT_TRUE(proxy.up());
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 1));
  ProgramEnv e = env;
  e.vars["https_proxy"] = proxy.url();

  // The mirror's address is loopback, never reached: the proxy refuses the tunnel to it.
  ProgramRun r = run("https://127.0.0.1:" + std::to_string(freePort()) + "/updates", e);

  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("proxy \"" + proxy.url() + "\" refused the connection: HTTP 403"), std::string::npos)
      << r.err;
  // This is the form in which a mirror's own HTTP error is logged, as in "attempt 1/3: HTTP 404".
  EXPECT_EQ(r.err.find("attempt 1/3: HTTP 403"), std::string::npos)
      << "the proxy's 403 is no mirror's answer";
  std::string text = question_text(desktop);
  // The text is compared in two parts, its first paragraph and its closing details. Both are cut
  // at line breaks, so wrapping them on their own can be compared with the wrapped whole.
  EXPECT_TRUE(text.starts_with(
      progress::wrapText("К сожалению, не удалось подключиться к серверам Quellmarch через прокси-сервер.")))
      << text;
  EXPECT_TRUE(text.ends_with(
      progress::wrapText("\n\nПрокси: " + proxy.url() +
                         "\nПричина: прокси-сервер ответил HTTP 403\nЖурнал: " + day_log(root()))))
      << text;
}

// Makes path and everything below it open to every user (a+rwX), for a program started as
// another user.
void openToEveryone(const fs::path& path) {
  // The recursive iterator does not visit its starting directory, so that is opened first, and it
  // would throw on a plain file. The add option keeps the bits that are already set.
  fs::permissions(path, fs::perms::all, fs::perm_options::add);
  if (fs::is_directory(path))
    for (const auto& e : fs::recursive_directory_iterator(path))
      fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
}

TEST_F(FailureDialogTest, DataDirectoryRootTookIsShownWithTheCommandThatGivesItBack) {
  // Changing the user of the child process and owning the directory in its place both require
  // root.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to own the directory and to start the program as another user";
  FakeDesktop desktop;
  // The fake zenity is run by the other user, who must be able to pass through the directories
  // above it as well as execute it.
  openToEveryone(fs::path(desktop.programPath("zenity")).parent_path().parent_path());
  write_file(dir.join("config.json"), R"({"base_endpoints": []})");
  // Opens the temporary directory itself and not what lies below. The data directory made later
  // keeps root's ownership and stays closed to the player's writes.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  struct Case {
    const char* name;
    bool wholeLayout;   // a whole run as root made every directory, else only the top one exists
    std::string error;  // the run's error
  } cases[] = {
      {"only the data directory is root's", false, "mkdir " + root() + "/updater: Permission denied"},
      {"a run with sudo made the whole layout", true, "open " + root() + "/updater/logs/updater-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.join("data"));
    // Created by this process, hence owned by root. In the first case nothing else exists, so the
    // player's run already fails on making "updater" inside it.
    fs::create_directories(root());
    if (c.wholeLayout) {
      // A run with -print-paths is enough to create the layout and the log as root, and it ends
      // with status 0. The second case then fails one step later, on opening the log and not on
      // mkdir.
      ProgramRun asRoot =
          run_program(updater_binary(), {"-config", dir.join("config.json"), "-print-paths"}, env);
      ASSERT_EQ(asRoot.exit_code, 0) << asRoot.err;
      // Today's log file, too: the player's run finds it and cannot append to it.
      ASSERT_FALSE(day_log(root()).empty());
    }
    desktop.install("zenity", answers("", 1));
    // Permissions are given again because install() has just run again for this case.
    openToEveryone(fs::path(desktop.programPath("zenity")).parent_path().parent_path());

    // The player, an unprivileged user.
    ProgramRun r = run_program("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", updater_binary(),
                                "-config", dir.join("config.json")},
                               env);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The start and the end are checked separately because the rest of the log's file name lies
    // between them in the second case and is not fixed.
    EXPECT_TRUE(mirrortest::finalError(r.err).starts_with("Quellmarch updater failed: " + c.error)) << r.err;
    EXPECT_TRUE(mirrortest::finalError(r.err).ends_with(": Permission denied\n")) << r.err;
    // No log line is expected, since the log could not be opened. "$USER" has to reach the player
    // unexpanded: their own shell replaces it before sudo starts, so it names the player and not
    // root.
    EXPECT_EQ(
        question_text(desktop),
        progress::wrapText(
            "К сожалению, обновление Quellmarch не может записывать файлы в свою папку.\n\nЧаще всего так "
            "бывает, "
            "если программу однажды запустили через sudo и папка стала принадлежать администратору. Как это "
            "исправить, написано ниже.\n\nПапка: " +
            root() + "\nКоманда: sudo chown -R \"$USER\": '" + root() + "'"));
  }
}

TEST_F(FailureDialogTest, FullDiskIsShownWithTheDirectoryAndTheSpaceNeeded) {
  // Mounting needs root, and unshare supplies the separate mount namespace.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "needs root and unshare to mount a small file system for the run alone";
  // A runtime of 6 MiB for a data directory on a file system of 2 MiB.
  const std::string archive =
      testsupport::archiveOf(testsupport::ArchiveFormat::StoredZip,
                             {{"jre/bin/java", "#!/bin/sh\n", 0755},
                              {"jre/lib/modules", testsupport::noise(size_t{6} << 20), 0644}});
  testsupport::HttpServer mirror;
  mirror.serve("/jre.zip", archive);
  // The document names a launcher.jar for which no reply is set, as the run is expected to end on
  // the full disk.
  mirror.serve(
      "/tovik-updater.json",
      fmt::format(R"({{"schema": 1, "channel": "stable", "version": "v1", "sequence": 1, "base_endpoints": [],
  "runtimes": [{{"id": "jre", "os": "linux", "arch": "{}", "version": "17", "target_dir": "jre",
    "archive_type": "zip", "file": {{"name": "jre.zip", "remote_path": "jre.zip", "size": {}, "sha256": "{}"}}}}],
  "launcher": {{"name": "launcher.jar", "remote_path": "launcher.jar", "size": 3, "sha256": "{}"}}}})",
                  mirrortest::kProgramArch, archive.size(), testsupport::sha256Hex(archive),
                  testsupport::sha256Hex("jar")));
  write_file(dir.join("config.json"),
             R"({"request_timeout_millis": 2000, "base_endpoints": [{"id": "m1", "base_url": ")" +
                 mirror.url("/") + R"("}]})");
  // The path is handed to the shell command twice. As $1 it is the mount point, which shift then
  // drops so that exec "$@" starts the updater; after -data-dir it is the updater's own argument.
  // The && chain keeps the updater from running if the mount fails.
  const std::string mount = dir.join("small");
  fs::create_directories(mount);
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 1));

  // The file system is mounted in a mount namespace of the run's own: nothing outlives it.
  ProgramRun r = run_program(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c", "/bin/mount -t tmpfs -o size=2m tmpfs \"$1\" && shift && exec \"$@\"", "sh",
       mount, updater_binary(), "-config", dir.join("config.json"), "-data-dir", mount},
      env);

  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(mirrortest::finalError(r.err).find("No space left on device"), std::string::npos) << r.err;
  const std::string text = question_text(desktop);
  const std::string message =
      "К сожалению, на диске недостаточно места для обновления Quellmarch.\n\nПожалуйста, освободите место и "
      "запустите обновление снова.\n\nПапка: " +
      mount + "\n";
  ASSERT_TRUE(text.starts_with(progress::wrapText(message))) << text;
  std::smatch m;
  // What follows the fixed message holds figures and a path that vary, so it is matched by a
  // pattern. The class after "Журнал:" accepts a space or a newline because wrapping may move the
  // long path to its own line.
  const std::string rest = text.substr(progress::wrapText(message).size());
  ASSERT_TRUE(
      std::regex_match(rest, m, std::regex(R"(Свободно: (\d+) МБ, нужно не меньше 7 МБ\nЖурнал:[ \n](.*))")))
      << rest;
  // The free space depends on what the run had already written, but it cannot exceed the 2 MB of
  // the mount.
  EXPECT_LE(std::stoi(m[1]), 2);
  // The log vanished with the mount, so day_log() cannot supply its name. The file name is taken
  // from the text itself, which leaves the directory as the part really checked.
  EXPECT_EQ(m[2].str(), mount + "/updater/logs/" + fs::path(m[2].str()).filename().string());
  EXPECT_FALSE(fs::exists(mount + "/updater")) << "the file system went with the run";
}

TEST_F(FailureDialogTest, JavaOnANoexecMountIsSaidToBeRefusedByThisSystem) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "needs root and unshare to mount a file system for the run alone";
  // The script has its execute bits set, and both downloads are served complete and with matching
  // digests. That leaves the mount option as the only obstacle to starting it.
  const std::string archive =
      testsupport::archiveOf(testsupport::ArchiveFormat::Zip,
                             {{"jre/bin/java", "#!/bin/sh\necho 'Launcher started in 1 s'\n", 0755}});
  const std::string jar = "launcher jar bytes";
  testsupport::HttpServer mirror;
  mirror.serve("/jre.zip", archive);
  mirror.serve("/launcher.jar", jar);
  mirror.serve(
      "/tovik-updater.json",
      fmt::format(R"({{"schema": 1, "channel": "stable", "version": "v1", "sequence": 1, "base_endpoints": [],
  "runtimes": [{{"id": "jre", "os": "linux", "arch": "{}", "version": "17", "target_dir": "jre",
    "archive_type": "zip", "file": {{"name": "jre.zip", "remote_path": "jre.zip", "size": {}, "sha256": "{}"}}}}],
  "launcher": {{"name": "launcher.jar", "remote_path": "launcher.jar", "size": {}, "sha256": "{}"}}}})",
                  mirrortest::kProgramArch, archive.size(), testsupport::sha256Hex(archive), jar.size(),
                  testsupport::sha256Hex(jar)));
  write_file(dir.join("config.json"),
             R"({"request_timeout_millis": 2000, "base_endpoints": [{"id": "m1", "base_url": ")" +
                 mirror.url("/") + R"("}]})");
  // The 16 MB given to this mount are ample for the small files, so lack of space cannot be what
  // stops the run.
  const std::string mount = dir.join("noexec");
  fs::create_directories(mount);
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 1));

  ProgramRun r = run_program(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c", "/bin/mount -t tmpfs -o noexec,size=16m tmpfs \"$1\" && shift && exec \"$@\"",
       "sh", mount, updater_binary(), "-config", dir.join("config.json"), "-data-dir", mount},
      env);

  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The whole text is compared, so this also checks that the dialog ends with the code and has no
  // log line after it.
  EXPECT_EQ(
      question_text(desktop),
      progress::wrapText(
          "Не удалось запустить лаунчер Quellmarch.\n\nПожалуйста, попробуйте снова. Если ошибка повторится, "
          "напишите в нашу техническую поддержку.\n\nСистема не разрешила запустить Java: у файла Java нет "
          "права "
          "на выполнение или папка данных лежит на разделе, смонтированном с noexec. Код: Launcher Start 2"))
      << r.err;
  EXPECT_EQ(r.err.find("Windows"), std::string::npos) << r.err;
}

// Another updater that holds the lock of the data directory (flock) while the object lives.
class LockHolder {
 public:
  // Creates the directory first because no updater has run yet. LOCK_NB makes flock return at once
  // instead of waiting, and held() then tells whether the lock was obtained.
  explicit LockHolder(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // Without O_CLOEXEC the updater started by the test would inherit the descriptor, and the lock
    // would last as long as any copy of it stayed open.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  // There is no explicit unlock: closing the last descriptor of this open file releases the lock.
  ~LockHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST_F(FailureDialogTest, SecondUpdaterShowsANoticeWithTheWindowTitle) {
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 0));
  // Must be taken before the run and stay in scope until it ends, or the updater would get the
  // lock and go on.
  LockHolder other(root() + "/updater/updater.lock");
  ASSERT_TRUE(other.held());

  // No server is needed behind this address, because the run is expected to end on the lock.
  ProgramRun r = run("http://127.0.0.1:9/", env);

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(mirrortest::finalError(r.err),
            "Quellmarch updater failed: another updater instance appears to be running: " + root() +
                "/updater/updater.lock\n");
  EXPECT_NE(r.err.find("Обновление Quellmarch уже выполняется."), std::string::npos) << r.err;
  // The notice may come through a dialog or a notification, so every argument of every recorded
  // call is searched and not just the questions.
  bool shown = false;
  for (const std::vector<std::string>& args : all_calls(desktop))
    for (const std::string& arg : args)
      if (arg.find("Обновление Quellmarch уже выполняется.") != std::string::npos) shown = true;
  EXPECT_TRUE(shown) << "a dialog or a notification shows the notice";
}

TEST_F(FailureDialogTest, ClosingTheProgressWindowCancelsTheRunAndTheNextResumes) {
  const std::string archive =
      testsupport::archiveOf(testsupport::ArchiveFormat::StoredZip,
                             {{"jre/bin/java", "#!/bin/sh\necho 'Launcher started in 1 s'\n", 0755},
                              {"jre/lib/modules", testsupport::noise(size_t{16} << 20), 0644}});
  const std::string jar = "launcher jar bytes";
  // Both runs are served under the same tag. A changed one would mean a different file, and the
  // part already stored could not be continued.
  const std::string etag = "\"16m\"";
  const std::string document = testsupport::zipUpdateDocument(mirrortest::kProgramArch, archive, jar);
  // Atomic because the test changes it between the runs while the handler, which the server calls,
  // reads it.
  std::atomic<bool> slow{true};
  // The handler refers to the document, the archive, the jar and the flag by reference. They are
  // declared before the server and so outlive it.
  testserver::Server mirror([&](const testserver::Request& req) {
    testserver::Reply r = testsupport::updateMirrorReply(req, document, jar, archive, etag);
    if (req.target == "/jre.zip") {
      if (slow) {
        // 16 MiB in pieces of 1 MiB with 50 ms between them take about 0.8 s, long enough for the
        // window to close while data is still arriving.
        r.chunkSize = 1 << 20;
        r.chunkDelay = 50ms;
      }
    }
    return r;
  });

  {
    // The player closes the window once the download has shown 40 % (more than 4 MiB, kept for
    // the next run): real zenity 3.44 then
    // exits with status 1.
    FakeDesktop desktop;
    Behaviour closes;
    // Records each line and leaves at the first one made of exactly two digits from 40 to 99. A
    // line "39" or "7" keeps the window open, and so would "100", which has three characters.
    closes.progress =
        "while read -r line; do echo \"$line\" >> \"$in\"; case $line in [4-9][0-9]) exit 1;; esac; "
        "done";
    desktop.install("zenity", closes);
    ProgramRun r = run(mirror.url("/"), env);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(mirrortest::finalError(r.err).find("cancelled"), std::string::npos) << r.err;
    // The single call is the progress window itself. Closing it is the player's decision, so it
    // must not be answered with an error dialog.
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"zenity"}) << "no failure dialog follows";
    // A cancelled run records no state and installs no runtime. All it keeps is the partial
    // archive, stored under its digest, so the next run can find it from the same document.
    EXPECT_FALSE(fs::exists(root() + "/updater/state.json"));
    EXPECT_FALSE(fs::exists(root() + "/runtimes/jre"));
    EXPECT_TRUE(fs::exists(root() + "/updater/partial/" + testsupport::sha256Hex(archive) + ".part"));
  }

  slow = false;
  // Taken after the first run has ended, so that the search below sees only what the second run
  // asked for.
  const size_t before = mirror.requests().size();
  ProgramEnv quiet = env;
  // Without a display variable the second run has no desktop to show a window on, so nothing can
  // cancel it.
  quiet.vars["DISPLAY"] = std::nullopt;
  quiet.vars["WAYLAND_DISPLAY"] = std::nullopt;
  ProgramRun next = run(mirror.url("/"), quiet, {"-no-launch"});
  // With -no-launch, status 0 means that the update was completed without starting the launcher.
  // The test stops here on failure, as the requests of a failed run would prove nothing.
  ASSERT_EQ(next.exit_code, 0) << next.err;
  auto requests = mirror.requests();
  bool resumed = false;
  // A request for the archive alone is not enough, since a fresh download would make one too. Only
  // the Range header shows that the stored part was used.
  for (size_t i = before; i < requests.size(); ++i)
    if (requests[i].target == "/jre.zip" && !requests[i].values("Range").empty()) resumed = true;
  EXPECT_TRUE(resumed) << "the next run asks for the rest with Range";
}

}  // namespace
