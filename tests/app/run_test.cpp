// The run through its reporter: a window the player closes cancels the update until the
// launcher starts, a second updater gets a notice, and failures before the window are shown.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/lock.h"
#include "app/window_close.h"
#include "install/runtime.h"
#include "support/archives.h"
#include "support/digest.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/test_server.h"
#include "support/update_mirror.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testserver::Reply;
using testserver::Request;
using testsupport::IsOk;
using testsupport::TempDir;

// Records what the run shows; the player "closes the window" (calls the registered handler,
// from another thread, as a reporter would) the first time closeWhen accepts a status.
class PlayerReporter final : public progress::Reporter {
 public:
  using Trigger = std::function<bool(const std::string& status, int64_t completed, int64_t total)>;
  // With the default null trigger the window stays open for the whole run.
  explicit PlayerReporter(Trigger closeWhen = nullptr) : closeWhen_(std::move(closeWhen)) {}

  void Close() override {}
  // Joins both texts with a blank line into one entry, so a test can match the start of the dialog
  // against the message and look for the details anywhere after it.
  std::string Failure(const std::string& message, const std::string& details,
                      const std::vector<progress::Link>&) override {
    std::lock_guard lock(mu_);
    failures.push_back(message + "\n\n" + details);
    return "";
  }
  void Indeterminate(const std::string& status) override { shown(status, 0, 0); }
  void Progress(const std::string& status, int64_t completed, int64_t total) override {
    shown(status, completed, total);
  }
  void Start() override { ++starts; }
  void Status(const std::string&) override {}
  void Notice(const std::string& text) override {
    std::lock_guard lock(mu_);
    notices.push_back(text);
  }
  void OnWindowClosed(std::function<void()> handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  bool closed() const { return closed_; }

  std::atomic<int> starts{0};
  std::vector<std::string> failures;
  std::vector<std::string> notices;
  progress::WindowOptions window;

 private:
  // The trigger is judged under the lock, but the handler is copied out and called after the lock
  // is released: mu_ is not recursive, so a handler that led back into this reporter would
  // otherwise block.
  void shown(const std::string& status, int64_t completed, int64_t total) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mu_);
      // The order matters: a status that arrives before a handler is registered is passed over
      // without setting closed_, so a later matching status can still close the window. Once
      // closed_ is set the trigger is not asked again.
      if (closed_ || !closeWhen_ || !handler_ || !closeWhen_(status, completed, total)) return;
      closed_ = true;
      handler = handler_;
    }
    // Waiting for the thread means the handler has finished before the update gets control back
    // from this status call, so the cancellation falls in the phase the test chose.
    std::thread(handler).join();
  }

  Trigger closeWhen_;
  mutable std::mutex mu_;
  std::function<void()> handler_;
  bool closed_ = false;
};

// A mirror with a runtime of 8 MiB (sent slowly, with ranges) whose java announces the
// launcher's start, and a launcher jar.
class RunTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the server's address is known when the
  // configuration is written. The document and the archive are filled in here, before a run sends
  // the first request.
  RunTest() {
    // The noise is stored uncompressed, so the archive is 8 MiB plus a little for headers and the
    // script, and half of its size is about 4 MiB. The script leaves the file java-ran as proof
    // that it was executed.
    archive = testsupport::archiveOf(
        testsupport::ArchiveFormat::StoredZip,
        {{"jre/bin/java",
          "#!/bin/sh\necho started > \"" + dir.join("java-ran") + "\"\necho 'Launcher started in 1 s'\n",
          0755},
         {"jre/lib/modules", testsupport::noise(size_t{8} << 20), 0644}});
    document = testsupport::zipUpdateDocument(install::kRuntimeArch, archive, jar);
    testsupport::write_file(
        dir.join("config.json"),
        R"({"request_timeout_millis": 5000, "base_endpoints": [{"id": "m", "base_url": ")" + server.url("/") +
            R"("}]})");
    options.ConfigPath = dir.join("config.json");
    options.DataDir = root;
  }

  // RunWith asks the callback for a reporter; the window options are saved on the way, so tests
  // can check the title. A test that ends before this call would see an empty window.
  base::Result<void> run(const std::shared_ptr<PlayerReporter>& reporter) {
    return RunWith(options, [&](const progress::WindowOptions& w) {
      reporter->window = w;
      return reporter;
    });
  }

  // Picks out the runtime downloads, since the server's log holds requests for the other files
  // too.
  std::vector<Request> archiveRequests() const {
    std::vector<Request> out;
    for (const Request& r : server.requests())
      if (r.target == "/jre.zip") out.push_back(r);
    return out;
  }

  TempDir dir;
  // Must stay below dir, which it is initialized from. Nothing creates this directory in the
  // fixture, so tests can tell whether a run did.
  const std::string root = dir.join("data");
  const std::string jar = "launcher jar bytes";
  const std::string etag = "\"8m-1\"";
  std::string archive, document;
  Options options;
  // The handler reads document, jar, archive and etag through this at the time of a request. Being
  // declared last, the server is destroyed first, while those strings still exist.
  testserver::Server server{[this](const Request& req) {
    testserver::Reply r = testsupport::updateMirrorReply(req, document, jar, archive, etag);
    if (req.target == "/jre.zip") {
      // Chunks of 256 KiB, 20 ms apart, spread the 8 MiB over about 33 chunks and more than 600
      // ms, which leaves most of the body unsent or in flight when a test closes the window
      // halfway.
      r.chunkSize = 256 << 10;
      r.chunkDelay = 20ms;
    }
    return r;
  }};
};

// Each case closes the window at a later phase. The two flags differ in the third case: the
// runtime is already in place when the launcher is prepared, and it stays there although the run
// is cancelled.
TEST_F(RunTest, ClosedWindowCancelsTheUpdateUntilTheLauncherStarts) {
  const auto size = static_cast<int64_t>(archive.size());
  struct Case {
    const char* name;
    PlayerReporter::Trigger closeWhen;
    bool cancelled;
    bool runtimeInstalled;
  } cases[] = {
      {"during the runtime download",
       [&](const std::string& s, int64_t done, int64_t) {
         return s.starts_with("Загрузка Java 8...") && done >= size / 2;
       },
       true, false},
      {"while the runtime is extracted",
       [](const std::string& s, int64_t, int64_t) { return s == "Распаковка Java..."; }, true, false},
      {"while the launcher is prepared",
       [](const std::string& s, int64_t, int64_t) { return s == "Подготовка лаунчера..."; }, true, true},
      {"once the launcher starts",
       [](const std::string& s, int64_t, int64_t) { return s == "Запуск лаунчера Quellmarch..."; }, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nothing: a partial download or an installed runtime of the previous
    // case could let the run skip the phase under test. The marker of java lies outside root and
    // needs its own removal.
    fs::remove_all(root);
    fs::remove(dir.join("java-ran"));
    auto reporter = std::make_shared<PlayerReporter>(c.closeWhen);

    auto r = run(reporter);

    // Guards against an empty pass: if a status text changed, the trigger would not fire, and the
    // last case would succeed without having closed anything.
    ASSERT_TRUE(reporter->closed()) << "the window was closed";
    EXPECT_TRUE(reporter->failures.empty()) << "no failure dialog asks why";
    EXPECT_EQ(fs::exists(root + "/runtimes/jre/bin/java"), c.runtimeInstalled);
    if (c.cancelled) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "update cancelled: the progress window was closed");
      // The error is also found by its type, so callers need not compare the text.
      EXPECT_NE(base::Find<RunCancelled>(r.error()), nullptr);
      EXPECT_FALSE(fs::exists(root + "/updater/state.json")) << "nothing is recorded";
      EXPECT_FALSE(fs::exists(root + "/launcher/versions/000000000001-v1")) << "no launcher is committed";
      EXPECT_FALSE(fs::exists(dir.join("java-ran"))) << "no launcher is started";
      // is_empty throws for a missing path, so this also requires that the run got as far as
      // creating the directory.
      EXPECT_TRUE(fs::is_empty(root + "/updater/tmp")) << "staging is removed";
    } else {
      ASSERT_THAT(r, IsOk());
      EXPECT_TRUE(fs::exists(root + "/updater/state.json"));
      EXPECT_TRUE(fs::exists(dir.join("java-ran")));
    }
  }
}

// The first run is cut off at half of the archive, the second one must ask only for the missing
// bytes and finish the installation.
TEST_F(RunTest, CancelledDownloadIsKeptAndTheNextRunAsksForTheRest) {
  const auto size = static_cast<int64_t>(archive.size());
  auto closing = std::make_shared<PlayerReporter>([&](const std::string& s, int64_t done, int64_t) {
    return s.starts_with("Загрузка Java 8...") && done >= size / 2;
  });
  auto cancelled = run(closing);
  ASSERT_FALSE(cancelled.has_value());
  ASSERT_THAT(cancelled.error().Message(), HasSubstr("cancelled"));

  // The partial file is named after the digest of the complete archive, not after its address.
  const std::string part = root + "/updater/partial/" + testsupport::sha256Hex(archive) + ".part";
  ASSERT_TRUE(fs::exists(part)) << "at least 4 MiB arrived and wait for the next run";
  const auto kept = static_cast<int64_t>(fs::file_size(part));
  // A quarter is half of what had been reported when the window closed, so the check does not
  // demand that every reported byte reached the file.
  EXPECT_GE(kept, size / 4);
  // Counted before the second run, so that the difference is what that run alone requested.
  const size_t before = archiveRequests().size();

  options.NoLaunch = true;
  auto next = run(std::make_shared<PlayerReporter>());

  ASSERT_THAT(next, IsOk());
  auto requests = archiveRequests();
  ASSERT_EQ(requests.size(), before + 1);
  // The range is open-ended and starts at the first missing byte: with 4194304 bytes kept it reads
  // "bytes=4194304-".
  EXPECT_EQ(requests.back().value("Range"), fmt::format("bytes={}-", kept));
  EXPECT_TRUE(fs::exists(root + "/runtimes/jre/bin/java"));
  EXPECT_TRUE(fs::exists(root + "/updater/state.json"));
  EXPECT_TRUE(fs::is_empty(root + "/updater/partial"));
}

// The lock is taken by the test itself and held in a local variable until the end, so both runs
// below meet it.
TEST_F(RunTest, SecondUpdaterShowsTheNoticeAndEndsWithTheLockError) {
  ASSERT_TRUE(fs::create_directories(root + "/updater"));
  auto held = AcquireLock(root + "/updater/updater.lock");
  ASSERT_THAT(held, IsOk());
  auto reporter = std::make_shared<PlayerReporter>();

  auto r = run(reporter);

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "another updater instance appears to be running: " + root + "/updater/updater.lock");
  // The notice goes through the reporter, which must have been started by then; the lock error is
  // not reported as a failure dialog in addition.
  EXPECT_EQ(reporter->starts, 1) << "the window opens first";
  EXPECT_EQ(reporter->notices, std::vector<std::string>{"Обновление Quellmarch уже выполняется."});
  EXPECT_TRUE(reporter->failures.empty());
  EXPECT_EQ(reporter->window.Title, "Quellmarch Launcher Updater");
  EXPECT_EQ(server.requests().size(), 0u);

  // A text of the configuration's own.
  testsupport::write_file(dir.join("config.json"),
                          R"({"base_endpoints": [], "ui": {"already_running": "Busy"}})");
  // The first lock is still held, so this run ends the same way and differs only in the text,
  // which now comes from the configuration.
  auto configured = std::make_shared<PlayerReporter>();
  EXPECT_FALSE(run(configured).has_value());
  EXPECT_EQ(configured->notices, std::vector<std::string>{"Busy"});
}

TEST_F(RunTest, FailuresBeforeTheWindowAreShownWithTheBuiltInTexts) {
  // In the syntax error case the third line is two spaces, "channel" in columns 3 to 11, a space,
  // and "beta" in columns 13 to 18. The reported column 18 is thus the closing quote of the string
  // that stands where a colon was expected.
  struct Case {
    const char* name;
    std::string config;
    std::string dataDir;
    std::string message;  // start of the dialog's text
    std::string details;  // part of it
    std::string error;    // the run's error
  } cases[] = {
      {"a key of the wrong type", "{\n  \"parallel_downloads\": \"8\"\n}", root,
       "К сожалению, не удалось прочитать файл настроек обновления Quellmarch.",
       "Причина: the key \"parallel_downloads\" must be a whole number, not a text (in " +
           dir.join("config.json") + ")",
       "the key \"parallel_downloads\" must be a whole number, not a text (in " + dir.join("config.json") +
           ")"},
      {"a syntax error", "{\n\n  \"channel\" \"beta\"\n}", root,
       "К сожалению, не удалось прочитать файл настроек обновления Quellmarch.",
       "is not valid JSON: line 3, column 18: ",
       "the configuration file " + dir.join("config.json") + " is not valid JSON"},
      {"a data directory that is a file", "{}", dir.join("config.json"),
       "К сожалению, не удалось подготовить папку данных Quellmarch.",
       "Папка: " + dir.join("config.json") + "\n", dir.join("config.json")},
  };
  // In the last case config.json serves as both a valid configuration and the data directory, so
  // reading succeeds and preparing the directory fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(dir.join("config.json"), c.config);
    options.DataDir = c.dataDir;
    auto reporter = std::make_shared<PlayerReporter>();

    auto r = run(reporter);

    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Message(), HasSubstr(c.error));
    // Exactly one dialog: a failure must not be shown again on its way out of the run.
    ASSERT_EQ(reporter->failures.size(), 1u);
    EXPECT_TRUE(reporter->failures[0].starts_with(c.message)) << reporter->failures[0];
    EXPECT_THAT(reporter->failures[0], HasSubstr(c.details));
    EXPECT_EQ(reporter->window.Title, "Quellmarch Launcher Updater");
    EXPECT_FALSE(fs::exists(root)) << "nothing is created";
  }
}

}  // namespace
}  // namespace app
