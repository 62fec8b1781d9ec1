// Installing runtimes published as trees: listing checks, addresses of the files, unsafe
// entries, permission bits, progress, and the scratch directories.
#include "install/runtime_tree.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "downloader/client_access.h"
#include "paths/files.h"
#include "runtime_mirror.h"
#include "support/event.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/recording_reporter.h"
#include "support/tempdir.h"
#include "support/test_server.h"

namespace install {
namespace {

using namespace std::chrono_literals;
using runtimetest::publishTree;
using runtimetest::TreeFile;
using runtimetest::treeListing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ErrorIs;
using testsupport::exists;
using testsupport::HasMessage;
using testsupport::HttpServer;
using testsupport::IsOk;
using testsupport::read_file;
using testsupport::RecordingReporter;
using testsupport::Shown;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char* kListText = "Список файлов";
constexpr const char* kDownloadText = "Загрузка файлов";

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A temporary directory on a memory file system when there is one: every installed file is
// flushed to stable storage, which makes hundreds of files slow on a disk.
std::unique_ptr<TempDir> memoryTempDir() {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<TempDir>();
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return dir;
}

// A mirror of one tree below /t whose answers a test can script per path; it counts the
// requests that are being answered at once.
class ScriptedTreeMirror {
 public:
  // Adjusts the reply for a path before it is sent.
  using Script = std::function<void(const std::string& path, testserver::Reply& reply)>;

  explicit ScriptedTreeMirror(Script script = {}) : script_(std::move(script)) {}

  models::RuntimeSpec publish(const std::vector<TreeFile>& files) {
    for (const TreeFile& f : files) bodies_["/t/" + f.path] = f.data;
    const std::string listing = treeListing(files).dump();
    bodies_["/t/tree.json"] = listing;
    models::FileSpec spec;
    spec.Name = "tree.json";
    spec.Size = static_cast<int64_t>(listing.size());
    spec.SHA256 = testsupport::sha256Hex(listing);
    models::Endpoint endpoint;
    endpoint.ID = "m1";
    endpoint.URL = server_.url("/t/tree.json");
    spec.URLs.push_back(endpoint);
    return runtimetest::jre8Runtime("tree", spec);
  }

  int hits(const std::string& path) const { return server_.hits(path); }
  int mostAtOnce() const { return most_.load(); }
  testserver::Server& server() { return server_; }

 private:
  testserver::Reply answer(const testserver::Request& request) {
    const int now = ++running_;
    int most = most_.load();
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
    testserver::Reply reply;
    auto it = bodies_.find(request.target);
    if (it == bodies_.end()) {
      reply.status = 404;
    } else {
      reply.body = it->second;
    }
    if (script_) script_(request.target, reply);
    --running_;
    return reply;
  }

  Script script_;
  std::map<std::string, std::string> bodies_;  // written before the first request
  std::atomic<int> running_{0}, most_{0};
  testserver::Server server_{[this](const testserver::Request& r) { return answer(r); }};
};

class RuntimeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(layout.Ensure(), IsOk());
    ASSERT_THAT(paths::MkdirAll(staging), IsOk());
  }

  base::Result<std::string> install(const models::RuntimeSpec& runtime,
                                    const std::string& installedDir = {}) {
    const Installer installer(base::Context::Background(), log.logger, client, layout,
                              {.FetchingJavaList = kListText, .DownloadingJava = kDownloadText});
    return installRuntimeTree(installer, staging, runtime, installedDir);
  }

  void expectScratchGone() { EXPECT_FALSE(exists(layout.TmpDir + "/runtime-tree-manifest")); }

  TempDir tmp;
  HttpServer server;
  paths::Layout layout = paths::NewLayout(tmp.join("data"));
  std::string staging = tmp.join("data/updater/tmp/runtime-staging");
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  downloader::Client client = downloader::NewWithTimeouts(5s, 30s, reporter);
  base::CapturingLogger log;
};

TEST_F(RuntimeTreeTest, InstallsFilesFromTheListingDirectoryWithTheirModes) {
  const std::vector<TreeFile> files = {
      {"bin/java", "java-binary"},
      {"lib/amd64/jli/libjli.so", "jli"},
      {"jre/BIN/keytool", "keytool"},
      {"lib/jexec", "jexec", /*executable=*/true},
  };
  auto runtime = publishTree(server, "/runtimes/jre8", files);
  ASSERT_TRUE(runtime.BaseURLs.empty());

  auto root = install(runtime);
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(*root, staging);

  const mode_t mask = currentUmask();
  const mode_t want[] = {0755, 0644, 0755, 0755};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(read_file(staging + "/" + files[i].path), files[i].data);
    EXPECT_EQ(modeOf(staging + "/" + files[i].path), want[i] & ~mask);
    EXPECT_EQ(server.requests("/runtimes/jre8/" + files[i].path), 1);
  }
  expectScratchGone();
}

TEST_F(RuntimeTreeTest, DerivesAFileBaseFromEveryListingAddress) {
  auto runtime = publishTree(server, "/m1/runtimes/jre8", {}, treeListing({{"bin/java", "java"}}));
  // Only the second mirror holds the file.
  server.serve("/m2/runtimes/jre8/bin/java", "java");
  models::Endpoint second;
  second.ID = "m2";
  second.URL = server.url("/m2/runtimes/jre8/tree.json");
  runtime.File.URLs.push_back(second);

  auto root = install(runtime);
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(read_file(staging + "/bin/java"), "java");
  EXPECT_EQ(server.requests("/m1/runtimes/jre8/bin/java"), 1);
  EXPECT_EQ(server.requests("/m2/runtimes/jre8/bin/java"), 1);
}

TEST_F(RuntimeTreeTest, GivenBaseURLsTakePrecedenceOverTheListingDirectory) {
  auto runtime = publishTree(server, "/runtimes/jre8", {}, treeListing({{"bin/java", "java"}}));
  server.serve("/files/jre8/bin/java", "java");
  models::Endpoint base;
  base.ID = "files";
  base.URL = server.url("/files/jre8");
  runtime.BaseURLs.push_back(base);

  auto root = install(runtime);
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(server.requests("/files/jre8/bin/java"), 1);
  EXPECT_EQ(server.requests("/runtimes/jre8/bin/java"), 0);
}

TEST_F(RuntimeTreeTest, RootDirHoldsTheFilesAndMustStayInsideStaging) {
  const std::vector<TreeFile> files = {{"bin/java", "java"}};
  auto listing = treeListing(files);
  listing["root_dir"] = "jre8";
  auto root = install(publishTree(server, "/runtimes/jre8", files, listing));
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(*root, staging + "/jre8");
  EXPECT_EQ(read_file(staging + "/jre8/bin/java"), "java");

  listing["root_dir"] = "../x";
  auto escaped = install(publishTree(server, "/escape", files, listing));
  EXPECT_THAT(escaped, HasMessage("path traversal is not allowed"));
  EXPECT_EQ(server.requests("/escape/bin/java"), 0);
  EXPECT_FALSE(exists(layout.TmpDir + "/x"));
  expectScratchGone();
}

TEST_F(RuntimeTreeTest, ChecksTheListingBeforeAnyFile) {
  const std::vector<TreeFile> files = {{"bin/java", "java"}};
  struct Case {
    const char* name;
    nlohmann::json listing;
    const char* error;  // nullptr: installed
  } cases[] = {
      {"schema 2",
       [&] {
         auto l = treeListing(files);
         l["schema"] = 2;
         return l;
       }(),
       nullptr},
      {"schema 0",
       [&] {
         auto l = treeListing(files);
         l["schema"] = 0;
         return l;
       }(),
       "runtime tree schema is required"},
      {"schema missing",
       [&] {
         auto l = treeListing(files);
         l.erase("schema");
         return l;
       }(),
       "runtime tree schema is required"},
      {"empty files",
       [&] {
         auto l = treeListing(files);
         l["files"] = nlohmann::json::array();
         return l;
       }(),
       "runtime tree has no files"},
      {"files missing",
       [&] {
         auto l = treeListing(files);
         l.erase("files");
         return l;
       }(),
       "runtime tree has no files"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/case" + std::to_string(n++);
    auto root = install(publishTree(server, dir, files, c.listing));
    if (c.error == nullptr) {
      ASSERT_THAT(root, IsOk());
      EXPECT_EQ(read_file(staging + "/bin/java"), "java");
      ASSERT_EQ(::unlink((staging + "/bin/java").c_str()), 0);
    } else {
      EXPECT_THAT(root, HasMessage(c.error));
      EXPECT_EQ(server.requests(dir + "/bin/java"), 0);
    }
    expectScratchGone();
  }
}

TEST_F(RuntimeTreeTest, ListingWithoutAddressesFailsBeforeAnyRequest) {
  auto runtime = publishTree(server, "/runtimes/jre8", {{"bin/java", "java"}});
  runtime.File.URLs.clear();
  auto root = install(runtime);
  EXPECT_THAT(root, HasMessage("runtime tree manifest URLs are required"));
  EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(RuntimeTreeTest, RefusesUnsafeEntryPathsBeforeDownloadingThem) {
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/bin/java", R"(runtime tree file "/bin/java" is unsafe: absolute path is not allowed)"},
      {"../../outside", R"(runtime tree file "../../outside" is unsafe: path traversal is not allowed)"},
      {"bin/../x", R"(unsafe runtime file path "bin/../x")"},
      {"bin//java", R"(unsafe runtime file path "bin//java")"},
      {"bin/./java", R"(unsafe runtime file path "bin/./java")"},
      {"bin\\java", R"(unsafe runtime file path "bin\\java")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string dir = "/unsafe" + std::to_string(n++);
    auto listing = treeListing({{"lib/first.jar", "first"}, {c.path, "payload"}});
    auto root = install(publishTree(server, dir, {{"lib/first.jar", "first"}}, listing));
    EXPECT_THAT(root, HasMessage(c.error));
    // The listing, and no file: not even the safe entry before the unsafe one.
    EXPECT_EQ(server.requests(dir + "/tree.json"), 1);
    EXPECT_EQ(server.totalRequests(), n);
    EXPECT_FALSE(exists(tmp.join("outside")));
    EXPECT_FALSE(exists(staging + "/lib/first.jar"));
    expectScratchGone();
  }
}

TEST_F(RuntimeTreeTest, EmptyEntryPathNamesItsIndex) {
  struct Case {
    std::vector<TreeFile> files;
    const char* error;
  } cases[] = {
      {{{"", "x"}, {"bin/java", "java"}}, "runtime tree file 0 has empty path"},
      {{{"lib/a", "a"}, {"lib/b", "b"}, {"", "x"}}, "runtime tree file 2 has empty path"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto root = install(publishTree(server, "/empty" + std::to_string(n++), c.files));
    EXPECT_THAT(root, HasMessage(c.error));
    expectScratchGone();
  }
}

TEST_F(RuntimeTreeTest, FailedDownloadNamesTheEntryAndLeavesNoScratch) {
  auto listing = treeListing({{"bin/java", "java"}, {"lib/missing.jar", "gone"}});
  auto root = install(publishTree(server, "/runtimes/jre8", {{"bin/java", "java"}}, listing));
  EXPECT_THAT(root, HasMessage(StartsWith(R"(download runtime file "lib/missing.jar": )")));
  EXPECT_THAT(root, HasMessage(HasSubstr("HTTP 404")));
  // Files installed before the failure stay for the caller to remove with the staging dir.
  EXPECT_EQ(read_file(staging + "/bin/java"), "java");
  expectScratchGone();
}

TEST_F(RuntimeTreeTest, PathListedTwiceIsNotOverwritten) {
  auto listing = treeListing({{"bin/java", "first"}, {"bin/java", "first"}});
  auto root = install(publishTree(server, "/runtimes/jre8", {{"bin/java", "first"}}, listing));
  EXPECT_THAT(root, ErrorIs(std::errc::file_exists));
  EXPECT_EQ(read_file(staging + "/bin/java"), "first");
  expectScratchGone();
}

TEST_F(RuntimeTreeTest, LogsProgressForEveryFullHundredFiles) {
  auto memory = memoryTempDir();
  layout = paths::NewLayout(memory->join("data"));
  staging = memory->join("staging");
  ASSERT_THAT(layout.Ensure(), IsOk());
  ASSERT_THAT(paths::MkdirAll(staging), IsOk());

  std::vector<TreeFile> files;
  for (int i = 0; i < 250; ++i)
    files.push_back({fmt::format("lib/f{:03d}", i), std::string(1, char('a' + i % 26))});
  auto root = install(publishTree(server, "/runtimes/jre8", files));
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(read_file(staging + "/lib/f249"), files[249].data);

  const std::string& text = *log.text;
  EXPECT_THAT(text, HasSubstr("runtime tree downloaded 100/250 files\n"));
  EXPECT_THAT(text, HasSubstr("runtime tree downloaded 200/250 files\n"));
  size_t lines = 0;
  for (size_t at = text.find("runtime tree downloaded"); at != std::string::npos;
       at = text.find("runtime tree downloaded", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  expectScratchGone();
}

TEST_F(RuntimeTreeTest, ListingsBeyondTheArchiveLimitsAreRefusedBeforeAnyFile) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLimit = int64_t{1} << 31;
  auto sized = [](std::vector<int64_t> sizes) {
    std::vector<TreeFile> files;
    for (size_t i = 0; i < sizes.size(); ++i) files.push_back({"lib/f" + std::to_string(i), "x"});
    auto listing = treeListing(files);
    for (size_t i = 0; i < sizes.size(); ++i) listing["files"][i]["size"] = sizes[i];
    return listing;
  };
  struct Case {
    std::string name;
    nlohmann::json listing;
    std::string error;  // empty: passes the limits and fails at the first file instead
  } cases[] = {
      {"too many files", treeListing(std::vector<TreeFile>(20001, {"lib/f0", "x"})),
       "runtime tree lists too many files: 20001 (at most 20000)"},
      {"declared total over 2 GiB", sized({kLimit / 2, kLimit / 2, 1}),
       "runtime tree size exceeds limit 2147483648"},
      {"a size near the int64 range", sized({5, kMax - 5, 1}), "runtime tree size exceeds limit 2147483648"},
      {"exactly 2 GiB, negative sizes not counted", sized({kLimit - 1, -7, 1}), ""},
  };
  downloader::ClientTestAccess::options(client).maxAttempts = 1;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/runtimes/jre8-" + std::to_string(++n);
    auto root = install(publishTree(server, dir, {{"lib/f0", "x"}}, c.listing));
    if (c.error.empty()) {
      EXPECT_THAT(root, HasMessage(StartsWith(R"(download runtime file "lib/f0": )")));
      EXPECT_EQ(server.requests(dir + "/lib/f0"), 1);
    } else {
      EXPECT_THAT(root, HasMessage(c.error));
      EXPECT_EQ(server.requests(dir + "/lib/f0"), 0);
    }
  }
}

// Unchanged files come from the runtimes installed already, each checked first; whatever is
// missing, different, reached through a link or outside the runtimes directory is downloaded.
TEST_F(RuntimeTreeTest, UnchangedFilesAreTakenFromInstalledRuntimesOnlyWhenTheyMatch) {
  const std::vector<TreeFile> files = {
      {"bin/java", "java-8u402"},          {"lib/same", "same bytes"}, {"lib/corrupt", "good bytes"},
      {"lib/missing", "new file"},         {"lib/linked", "linked"},   {"lib/elsewhere", "elsewhere"},
      {"lib/other", "in another runtime"}, {"bin/tool", "tool bytes"},
  };
  auto runtime = publishTree(server, "/runtimes/jre8", files);
  const std::string current = layout.RuntimesDir + "/jre8u392";
  write_file(current + "/bin/java", "java-8u402");
  write_file(current + "/lib/same", "same bytes");
  write_file(current + "/lib/corrupt", "evil bytes");  // same size, other digest
  write_file(current + "/bin/tool", "evil bytes");     // the same, and to be copied: not executable
  write_file(tmp.join("outside/lib/linked"), "linked");
  ASSERT_EQ(::symlink(tmp.join("outside/lib/linked").c_str(), (current + "/lib/linked").c_str()), 0);
  write_file(layout.RuntimesDir + "/jre7/lib/other", "in another runtime");
  write_file(tmp.join("outside/lib/elsewhere"), "elsewhere");

  // A "runtime in use" outside the runtimes directory is not read at all.
  ASSERT_THAT(install(runtime, tmp.join("outside")), IsOk());
  ASSERT_THAT(paths::MkdirAll(tmp.join("second")), IsOk());
  staging = tmp.join("second/staging");
  ASSERT_THAT(paths::MkdirAll(staging), IsOk());
  std::vector<int> before;
  for (const TreeFile& f : files) before.push_back(server.requests("/runtimes/jre8/" + f.path));
  EXPECT_EQ(before, (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 1}));

  // The same again with the runtime in use named: it is read first and nothing changes.
  ASSERT_THAT(install(runtime, current), IsOk());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(read_file(staging + "/" + files[i].path), files[i].data);
    EXPECT_EQ(server.requests("/runtimes/jre8/" + files[i].path), 2 * before[i]);
  }
  const mode_t mask = currentUmask();
  EXPECT_EQ(modeOf(staging + "/bin/java"), 0755 & ~mask);
  EXPECT_EQ(modeOf(staging + "/lib/same"), 0644 & ~mask);
  // A file with the listed mode is shared, not written again; one whose mode differs (the
  // installed java here is not executable) is copied and given the listed mode.
  EXPECT_EQ(inodeOf(staging + "/lib/same"), inodeOf(current + "/lib/same"));
  EXPECT_EQ(inodeOf(staging + "/lib/other"), inodeOf(layout.RuntimesDir + "/jre7/lib/other"));
  EXPECT_NE(inodeOf(staging + "/bin/java"), inodeOf(current + "/bin/java"));
  EXPECT_EQ(modeOf(current + "/bin/java"), 0644 & ~mask);
  EXPECT_THAT(*log.text, HasSubstr("runtime tree: 3 of 8 files taken from installed runtimes\n"));
  EXPECT_EQ(read_file(current + "/lib/corrupt"), "evil bytes");
  // A copy that turned out different left nothing beside the listed files.
  size_t found = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(staging)) found += e.is_regular_file();
  EXPECT_EQ(found, files.size());
}

// Whatever else stands at a listed path in an installed runtime is passed over at once: a
// FIFO without a writer must not hold the installation.
TEST_F(RuntimeTreeTest, AnInstalledPathThatIsNoFileIsPassedOverWithoutWaiting) {
  const std::vector<TreeFile> files = {{"bin/java", "java"}, {"lib/pipe", "pipe bytes"}};
  auto runtime = publishTree(server, "/runtimes/jre8", files);
  const std::string current = layout.RuntimesDir + "/jre8u392";
  write_file(current + "/bin/java", "java");
  ASSERT_THAT(paths::MkdirAll(current + "/lib"), IsOk());
  const std::string fifo = current + "/lib/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Should the installation wait on the FIFO, a writer that comes and goes lets it on.
  std::atomic<bool> done{false};
  std::jthread watchdog([&](std::stop_token stop) {
    for (int i = 0; i < 300 && !stop.stop_requested() && !done; ++i) std::this_thread::sleep_for(10ms);
    if (done) return;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  auto root = install(runtime, current);
  done = true;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_THAT(root, IsOk());
  EXPECT_EQ(read_file(staging + "/lib/pipe"), "pipe bytes");
  EXPECT_EQ(server.requests("/runtimes/jre8/lib/pipe"), 1);
}

// Files fetched at once: the same tree, byte for byte and mode for mode, as one at a time, no
// more transfers at once than allowed, and a progress that only moves forward.
TEST_F(RuntimeTreeTest, ParallelTransfersInstallTheSameTreeWithAForwardProgress) {
  std::vector<TreeFile> files;
  for (int i = 0; i < 40; ++i) {
    std::string data(static_cast<size_t>(i * 997 + 1), char('a' + i % 26));
    files.push_back({fmt::format("lib/d{}/f{:02d}", i % 3, i), std::move(data), i % 7 == 0});
  }
  files.push_back({"lib/modules", std::string(3 << 20, 'm')});  // above the inline body size
  // Once transfers may run at once, the first file is answered only when a second one is
  // asked for meanwhile: they overlap by the mirror's doing, not by a delay.
  std::atomic<bool> parallel{false};
  std::atomic<int> fileRequests{0};
  testsupport::Event overlapped;
  ScriptedTreeMirror mirror([&](const std::string& path, testserver::Reply&) {
    if (!parallel || path == "/t/tree.json") return;
    if (++fileRequests >= 2) overlapped.set();
    overlapped.wait(5s);
  });
  auto runtime = mirror.publish(files);

  ASSERT_THAT(install(runtime), IsOk());
  EXPECT_EQ(mirror.mostAtOnce(), 1);
  const std::string sequential = staging;

  staging = tmp.join("data/updater/tmp/parallel-staging");
  ASSERT_THAT(paths::MkdirAll(staging), IsOk());
  downloader::ClientTestAccess::options(client).parallelDownloads = 8;
  parallel = true;
  auto before = reporter->shown().size();
  ASSERT_THAT(install(runtime), IsOk());
  EXPECT_GT(mirror.mostAtOnce(), 1);
  EXPECT_LE(mirror.mostAtOnce(), 8);

  namespace fs = std::filesystem;
  size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(sequential)) {
    const std::string rel = fs::relative(e.path(), sequential).string();
    SCOPED_TRACE(rel);
    const std::string other = staging + "/" + rel;
    ASSERT_EQ(e.is_directory(), fs::is_directory(other));
    EXPECT_EQ(modeOf(other), modeOf(e.path().string()));
    if (!e.is_directory()) {
      EXPECT_EQ(read_file(other), read_file(e.path().string()));
      ++compared;
    }
  }
  EXPECT_EQ(compared, files.size());
  for (const auto& e : fs::recursive_directory_iterator(staging))
    EXPECT_TRUE(fs::exists(sequential + "/" + fs::relative(e.path(), staging).string())) << e.path();

  int64_t total = 0;
  for (const TreeFile& f : files) total += static_cast<int64_t>(f.data.size());
  const std::vector<Shown> shown = reporter->shown();
  int64_t lastCompleted = 0;
  int lastNumber = 0;
  for (size_t i = before; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    if (!s.status.starts_with(kDownloadText)) continue;
    SCOPED_TRACE(s.status);
    EXPECT_EQ(*s.total, total);
    EXPECT_GE(*s.completed, lastCompleted);
    EXPECT_LE(*s.completed, total);
    lastCompleted = *s.completed;
    const size_t at = s.status.find("Файлы: ");
    ASSERT_NE(at, std::string::npos);
    const int number = std::stoi(s.status.substr(at + std::string("Файлы: ").size()));
    EXPECT_GE(number, lastNumber);
    EXPECT_LE(number, 41);
    lastNumber = number;
  }
  EXPECT_EQ(lastCompleted, total);
  EXPECT_GT(lastNumber, 1);
}

// A file that fails for good ends the transfers of the files after it at once, while those
// before it run to their end: the error is the first failing file's in listing order.
TEST_F(RuntimeTreeTest, AFailingFileCancelsTheFilesAfterItAndTheFirstFailureInListingOrderIsReported) {
  std::vector<TreeFile> files;
  for (int i = 0; i < 12; ++i) files.push_back({fmt::format("lib/f{}", i), fmt::format("data {}", i)});
  // The order comes from the mirror, not from delays. f5 fails once f0 to f7, all that may
  // run at once, are asked for. f6 and f7 get no answer: only the cancellation that f5's
  // failure starts ends them. f0, f1, f3 and f4 are answered only after that, so no later
  // file is begun in their place, and f2 fails only once they are in place, after f5.
  const auto inPlace = [this](int i) {
    const std::string path = staging + fmt::format("/lib/f{}", i);
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
      if (exists(path)) return true;
    return false;
  };
  ScriptedTreeMirror mirror([&](const std::string& path, testserver::Reply& reply) {
    testserver::Server& server = mirror.server();
    if (path == "/t/lib/f5") {
      EXPECT_TRUE(server.awaitRequests(9)) << "the listing and f0 to f7";
      reply.status = 404;
    } else if (path == "/t/lib/f6" || path == "/t/lib/f7") {
      reply.hold = true;
    } else if (path == "/t/lib/f0" || path == "/t/lib/f1" || path == "/t/lib/f3" || path == "/t/lib/f4") {
      EXPECT_TRUE(server.awaitAbandoned(2)) << "f5's failure ends f6 and f7";
    } else if (path == "/t/lib/f2") {
      EXPECT_TRUE(server.awaitAbandoned(2)) << "f5's failure ends f6 and f7";
      for (int i : {0, 1, 3, 4}) EXPECT_TRUE(inPlace(i)) << i;
      reply.status = 404;
    }
  });
  auto runtime = mirror.publish(files);
  downloader::ClientTestAccess::options(client).parallelDownloads = 8;

  const auto start = std::chrono::steady_clock::now();
  auto root = install(runtime);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(root, HasMessage(StartsWith(R"(download runtime file "lib/f2": )")));
  EXPECT_THAT(root, HasMessage(HasSubstr("HTTP 404")));
  EXPECT_LT(took, 10s) << "the transfers of f6 and f7 did not wait for their answers";
  for (int i = 8; i < 12; ++i) EXPECT_EQ(mirror.hits(fmt::format("/t/lib/f{}", i)), 0) << i;
  // What was fetched before the failure stays for the caller to remove; nothing half-written.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(staging + "/lib"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f3", "f4"}));
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(read_file(staging + fmt::format("/lib/f{}", i)), files[i].data);
  expectScratchGone();
}

// One barrier for the whole tree, after the last file: its failure is the installation's.
TEST_F(RuntimeTreeTest, TheFilesAreMadeDurableByOneBarrierAfterTheLastFile) {
  const std::vector<TreeFile> files = {{"bin/java", "abc"}, {"lib/a", "d"}, {"lib/b", "e"}};
  auto runtime = publishTree(server, "/runtimes/jre8", files);
  std::vector<std::string> flushed;
  int filesAtBarrier = -1;
  paths::SetSyncDirHook([&](const std::string& dir) {
    flushed.push_back(dir);
    filesAtBarrier = server.requests("/runtimes/jre8/lib/b");
    return EIO;
  });
  auto root = install(runtime);
  paths::SetSyncDirHook({});
  EXPECT_THAT(root, HasMessage("sync " + staging + ": Input/output error"));
  EXPECT_EQ(flushed, std::vector<std::string>{staging});
  EXPECT_EQ(filesAtBarrier, 1);
  for (const TreeFile& f : files) EXPECT_EQ(read_file(staging + "/" + f.path), f.data) << f.path;
}

TEST_F(RuntimeTreeTest, ReportsEachFileWithinTheWholeTree) {
  const std::vector<TreeFile> files = {
      {"bin/java", "abc"}, {"lib/rt.jar", "defg"}, {"lib/tools.jar", "hijkl"}};
  auto root = install(publishTree(server, "/runtimes/jre8", files));
  ASSERT_THAT(root, IsOk());

  const std::vector<Shown> shown = reporter->shown();
  ASSERT_FALSE(shown.empty());
  // The listing: the file-list text, no file counter.
  EXPECT_THAT(shown.front().status, StartsWith(std::string(kListText) + "\n"));
  EXPECT_THAT(shown.front().status, Not(HasSubstr("Файлы:")));

  const int64_t startCompleted[] = {0, 3, 7};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string counter = fmt::format("Файлы: {}/3", n);
    std::vector<Shown> ofFile;
    for (const Shown& s : shown)
      if (s.status.find(counter) != std::string::npos) ofFile.push_back(s);
    ASSERT_FALSE(ofFile.empty());
    for (const Shown& s : ofFile) {
      EXPECT_THAT(s.status, StartsWith(std::string(kDownloadText) + "\n"));
      ASSERT_TRUE(s.total.has_value());
      EXPECT_EQ(*s.total, 12);
    }
    // The first status of a file comes before its bytes.
    EXPECT_EQ(ofFile.front().completed, startCompleted[n - 1]);
    // One tracker runs across the files: later files start with the speed measured so far.
    if (n > 1) {
      EXPECT_THAT(ofFile.front().status, Not(HasSubstr("определяется"))) << ofFile.front().status;
    }
  }
}

}  // namespace
}  // namespace install
