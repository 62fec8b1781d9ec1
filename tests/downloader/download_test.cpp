/*
 * Downloads run end to end here: a real Client fetches from a scripted local server into a
 * temporary directory, and the tests check the returned path or exact error text, the requests the
 * server saw and what is left on disk. The fixture holds the shared state: client, recording
 * reporter, payload and a file spec that matches the payload. A test alters the spec, the options
 * or the reply before the call to break one thing at a time. A failure before any endpoint is
 * tried has a bare message; one inside an attempt carries the endpoint's ID and the attempt
 * number.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/strings.h"
#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "helpers.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/test_server.h"

namespace downloader {
namespace {

using namespace std::chrono_literals;
using downloadertest::endpoint;
using downloadertest::RecordingReporter;
using downloadertest::Shown;
using ::testing::StartsWith;
using testserver::body;
using testserver::Reply;
using testserver::Server;
using testsupport::HasMessage;
using testsupport::IsOk;

// Names of the entries of a directory.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  // Hidden names are listed too, so a leftover .download- file would show up. The iterator throws
  // if the directory does not exist, so dest must have been created by then.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets the lists be compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Members are initialized in the order declared: reporter must stand before client, which takes
// it, and tmp before dest. GoogleTest builds a new fixture for each test, so changed options and
// specs do not carry over.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failing download waits between its attempts; 1 ms as both base and ceiling keeps those
    // waits negligible.
    ClientTestAccess::options(client).retryBaseDelay = 1ms;
    ClientTestAccess::options(client).retryMaxDelay = 1ms;
    file.Name = "launcher/x.jar";
    // 300000 + 7 = 300007 bytes. Size and digest both describe payload, so a reply of payload
    // passes both checks until a test changes the spec.
    file.Size = static_cast<int64_t>(payload.size());
    file.SHA256 = testsupport::sha256Hex(payload);
  }

  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  Client client = NewWithTimeouts(2s, 10s, reporter);
  base::Context ctx = base::Context::Background();
  testsupport::TempDir tmp;
  // Not created here: the client makes the directory itself, and the test of malformed digests
  // relies on its absence.
  std::string dest = tmp.join("versions/1");
  std::string payload = std::string(300000, 'a') + "payload";
  models::FileSpec file;
};

// No placement is passed, so this is the default mode. The mask 07777 also covers the setuid,
// setgid and sticky bits, none of which may be set.
TEST_F(DownloadTest, InstallsTheVerifiedFileUnderItsOwnerOnlyMode) {
  Server server(testserver::always(body(payload)));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, dest + "/x.jar");
  EXPECT_EQ(testsupport::read_file(*r), payload);
  struct stat st{};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});
}

TEST_F(DownloadTest, FinalNameIsTheLastElementOfTheName) {
  Server server(testserver::always(body(payload)));
  // Directory parts are dropped, so ../../x.jar lands in dest and not two levels up. A trailing
  // slash is ignored, and an empty name falls back to artifact.
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"../../x.jar", "x.jar"}, {"", "artifact"}, {"a/b/c.bin", "c.bin"}, {"dir/", "dir"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.Name = c.name;
    auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/f"))}, dest, file, {});
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, dest + "/" + c.want);
    EXPECT_EQ(testsupport::read_file(*r), payload);
  }
}

// The name is checked inside the first attempt, hence the prefix in the message, but the error is
// final: there is one attempt line and no second try.
TEST_F(DownloadTest, ANameThatPointsAtADirectoryIsRefusedBeforeAnyRequest) {
  Server server(testserver::always(body(payload)));
  for (const char* name : {"..", "a/.", "/"}) {
    SCOPED_TRACE(name);
    file.Name = name;
    auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/f"))}, dest, file, {});
    EXPECT_THAT(r, HasMessage(std::string("m: attempt 1/3: invalid file name ") + base::Quote(name)));
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// The body has 300017 bytes, yet the error says 300008: one byte past the expected size is enough
// to prove the mismatch, so the count stops there. The mismatch is retried through all three
// attempts, and the endpoint's ID heads just the first line of the joined message.
TEST_F(DownloadTest, AnOverLongBodyIsASizeMismatchRetriedWithoutLeftovers) {
  Server server(testserver::always(body(payload + std::string(10, 'z'))));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  std::string line = fmt::format("size mismatch: got {}, want {}", file.Size + 1, file.Size);
  EXPECT_THAT(r, HasMessage("m: attempt 1/3: " + line + "\nattempt 2/3: " + line + "\nattempt 3/3: " + line));
  EXPECT_EQ(server.hits("/x.jar"), 3);
  EXPECT_TRUE(entries(dest).empty());
}

// A size of 0 means the size is unknown, so maxUnsizedFileBytes bounds the body instead. Exceeding
// it is final after one request, unlike a size mismatch.
TEST_F(DownloadTest, AFileWithoutASizeIsCutAtTheLimitAndNotRetried) {
  file.Size = 0;
  ClientTestAccess::options(client).maxUnsizedFileBytes = 100000;
  Reply endless = body(payload);
  endless.omitContentLength = true;  // nothing says how long it is
  Server server(testserver::always(endless));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  EXPECT_THAT(r, HasMessage("m: attempt 1/3: response exceeds 100000 bytes"));
  EXPECT_EQ(server.hits("/x.jar"), 1);
  EXPECT_TRUE(entries(dest).empty());

  // The limit is inclusive: 300007 bytes pass under a limit of 300007.
  ClientTestAccess::options(client).maxUnsizedFileBytes = static_cast<int64_t>(payload.size());
  EXPECT_THAT(client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {}),
              IsOk())
      << "a file of exactly the limit is whole";
}

TEST_F(DownloadTest, AShortBodyIsASizeMismatch) {
  // This reply declares its own 1000 bytes, so as an HTTP transfer it is complete; it takes the
  // comparison with the spec to reject it.
  Reply shortBody = body(payload.substr(0, 1000));
  Server server(testserver::sequence({shortBody, body(payload)}));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(server.hits("/x.jar"), 2);
  EXPECT_EQ(testsupport::read_file(*r), payload);
}

TEST_F(DownloadTest, ATruncatedTransferIsRetried) {
  Reply cut = body(payload.substr(0, 5000));
  // The header promises 300007 bytes and 5000 arrive, so here the transfer itself is broken,
  // unlike a short but complete reply.
  cut.contentLength = file.Size;
  Server server(testserver::sequence({cut, body(payload)}));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(server.hits("/x.jar"), 2);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});
}

TEST_F(DownloadTest, ADigestMismatchUsesAllAttemptsThenTheNextMirror) {
  std::string wrong = payload;
  // One byte differs and the length stays the same, so the size check passes and the digest has to
  // catch it.
  wrong[10] = 'b';
  Server bad(testserver::always(body(wrong)));
  Server good(testserver::always(body(payload)));
  auto r = client.DownloadFileWithProgress(
      ctx, {endpoint("a", bad.url("/x.jar")), endpoint("b", good.url("/x.jar"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(bad.hits("/x.jar"), 3);
  EXPECT_EQ(good.hits("/x.jar"), 1);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});

  // With a new name, a rejected body that was installed after all would show as a second entry
  // beside x.jar.
  file.Name = "y.jar";
  r = client.DownloadFileWithProgress(ctx, {endpoint("a", bad.url("/x.jar"))}, dest, file, {});
  ASSERT_FALSE(r);
  auto lines = base::Split(r.error().Message(), '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "attempt 3/3: sha256 mismatch: got " + testsupport::sha256Hex(wrong) + ", want " + file.SHA256);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});
}

// The messages have no endpoint or attempt prefix because the digest is checked before any
// endpoint is tried. Blanks are trimmed first, so two spaces count as missing.
TEST_F(DownloadTest, AMalformedExpectedDigestIsRefusedBeforeAnything) {
  Server server(testserver::always(body(payload)));
  struct Case {
    const char* digest;
    const char* want;
  } cases[] = {
      {"", "sha256 is required"}, {"  ", "sha256 is required"}, {"abc", "sha256 has invalid length 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    file.SHA256 = c.digest;
    auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
    EXPECT_THAT(r, HasMessage(c.want));
  }
  // 64 characters is the right length, but g is not a hexadecimal digit.
  file.SHA256 = std::string(63, 'a') + "g";
  EXPECT_FALSE(client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {}));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(testsupport::exists(dest)) << "the directory is not created either";
}

TEST_F(DownloadTest, NoUsableEndpointMeansNoRequest) {
  auto off = endpoint("off", "http://127.0.0.1:1/x");
  off.Settings.Enabled = false;
  auto r = client.DownloadFileWithProgress(ctx, {off}, dest, file, {});
  EXPECT_THAT(r, HasMessage("no file URLs available"));
}

// A body is received under a temporary name and takes the final name after its checks, so a failed
// download leaves the old content whole.
TEST_F(DownloadTest, AnExistingFileIsReplacedOnlyByAVerifiedOne) {
  testsupport::write_file(dest + "/x.jar", "old");
  std::string wrong = payload;
  wrong[0] = 'b';
  Server bad(testserver::always(body(wrong)));
  ASSERT_FALSE(client.DownloadFileWithProgress(ctx, {endpoint("m", bad.url("/x.jar"))}, dest, file, {}));
  EXPECT_EQ(testsupport::read_file(dest + "/x.jar"), "old");

  Server good(testserver::always(body(payload)));
  ASSERT_THAT(client.DownloadFileWithProgress(ctx, {endpoint("m", good.url("/x.jar"))}, dest, file, {}),
              IsOk());
  EXPECT_EQ(testsupport::read_file(dest + "/x.jar"), payload);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});
}

TEST_F(DownloadTest, LocalFileFailuresArePermanent) {
  // A file cannot be renamed over a directory, so the body arrives and passes its checks and the
  // last step fails. Another request would not cure a local fault, so the error is permanent and
  // the server is hit once.
  testsupport::write_file(dest + "/x.jar/keep", "a directory stands where the file goes");
  Server server(testserver::always(body(payload)));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  ASSERT_THAT(r, HasMessage(StartsWith("m: attempt 1/3: rename " + dest + "/.download-")));
  EXPECT_TRUE(base::IsPermanent(r.error()));
  EXPECT_EQ(server.hits("/x.jar"), 1);
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});

  // A plain file where a parent directory is needed makes creating the target directory fail. That
  // step comes before any endpoint is tried, so the message has no prefix.
  testsupport::write_file(tmp.join("plain"), "");
  r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, tmp.join("plain/sub"), file,
                                      {});
  EXPECT_THAT(r, HasMessage("mkdir " + tmp.join("plain") + ": Not a directory"));
}

TEST_F(DownloadTest, ReportsStartAndProgressAgainstTheOperationTotal) {
  Reply paced = body(payload);
  // Pieces of 100000 bytes, 120 ms apart, leave time for reports between the first and the last.
  paced.chunkSize = 100000;
  paced.chunkDelay = 120ms;
  Server server(testserver::always(paced));
  DownloadProgress p;
  p.Message = "Загрузка Java";
  p.Completed = 1000;
  p.FileNumber = 2;
  p.FileCount = 3;
  ASSERT_THAT(client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, p),
              IsOk());

  auto events = reporter->shown();
  ASSERT_GE(events.size(), 3u);
  // Completed counts bytes done before this file, so the bar runs from 1000 to 1000 + 300007 =
  // 301007 and does not start at 0.
  int64_t total = 1000 + file.Size;
  EXPECT_EQ(events.front().kind, Shown::Kind::Progress);
  EXPECT_EQ(events.front().completed, 1000);
  EXPECT_EQ(events.front().status, "Загрузка Java\nФайлы: 2/3  •  Скорость: определяется...  •  Осталось: " +
                                       formatBytes(file.Size));
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, Shown::Kind::Progress);
    EXPECT_EQ(e.total, total);
  }
  EXPECT_EQ(events.back().completed, total);
  EXPECT_TRUE(base::Contains(events.back().status, "Осталось: 0 Б")) << events.back().status;
}

// Without a size in the spec, the total is known once the answer's Content-Length is: 500 done
// before + 1000 declared = 1500.
TEST_F(DownloadTest, ADeclaredLengthGivesPercentagesWhenTheDocumentHasNoSize) {
  std::string content(1000, 'c');
  file.Size = 0;
  file.SHA256 = testsupport::sha256Hex(content);
  Server server(testserver::always(body(content)));
  DownloadProgress p;
  p.Completed = 500;
  ASSERT_THAT(client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/f"))}, dest, file, p), IsOk());

  auto events = reporter->shown();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Shown::Kind::Indeterminate) << "the start report knows no total yet";
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Shown::Kind::Progress);
    EXPECT_EQ(events[i].total, 1500);
  }
  EXPECT_EQ(events.back().completed, 1500);
}

TEST_F(DownloadTest, RetriesShowTheRetryLineAndStartAgain) {
  Reply unavailable;
  unavailable.status = 503;
  Server server(testserver::sequence({unavailable, body(payload)}));
  DownloadProgress p;
  // The trailing newline is dropped before the retry line is joined on; otherwise the expected
  // text would contain an empty line.
  p.Message = "Загрузка\n";
  ASSERT_THAT(client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, p),
              IsOk());
  auto texts = reporter->indeterminateTexts();
  EXPECT_EQ(texts, std::vector<std::string>{"Загрузка\nПовторная попытка 2/3..."});
  // Nothing was completed before this file, so a report of 0 marks the start of an attempt: one
  // ends in the 503, the other in the good reply.
  int starts = 0;
  for (const auto& e : reporter->shown())
    if (e.kind == Shown::Kind::Progress && e.completed == 0) ++starts;
  EXPECT_EQ(starts, 2) << "every attempt reports its start";
}

TEST_F(DownloadTest, CancellationDuringTheBodyStopsAtOnceAndLeavesNothing) {
  // The server falls silent after the first bytes and sends the rest only once it stops:
  // the cancellation, once the client shows bytes received, is all that can end the body
  // before the 10 s limit of an attempt.
  Reply slow = body(payload);
  slow.silentAfter = 100000;
  slow.silence = 30s;
  Server server(testserver::always(slow));
  auto canceled = base::Context::WithCancel(ctx);
  base::Clock::time_point canceledAt;
  std::thread canceller([&] {
    // The start report shows 0 bytes, so a value above 0 means that part of the body has arrived.
    EXPECT_TRUE(reporter->awaitShown([](const Shown& s) { return s.completed > 0; }));
    canceledAt = base::SteadyNow();
    canceled.Cancel();
  });
  auto r = client.DownloadFileWithProgress(canceled, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
  const auto ended = base::SteadyNow();
  // The join orders the thread's write to canceledAt before the read below. It must also precede
  // the first ASSERT, which returns on failure and would destroy a thread still joinable, ending
  // the process.
  canceller.join();
  EXPECT_LT(ended - canceledAt, 5s) << "the cancellation ends the body at once";
  ASSERT_THAT(r, HasMessage("m: attempt 1/3: context canceled"));
  EXPECT_TRUE(base::IsContextCanceled(r.error()));
  EXPECT_EQ(server.hits("/x.jar"), 1);
  EXPECT_TRUE(entries(dest).empty());
}

TEST_F(DownloadTest, AnEmptyFileIsInstalled) {
  file.Size = 0;
  file.SHA256 = testsupport::sha256Hex("");
  Server server(testserver::always(body("")));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/e"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), "");
}

// With Replace::No the file gets its name through link, which fails when the name is taken, where
// a rename would overwrite the old file.
TEST_F(DownloadTest, APlacementGivesTheModeAndCanRefuseToReplace) {
  Placement placement;
  placement.mode = 0755;
  placement.durability = Durability::StartWriteBack;
  placement.replace = paths::Replace::No;
  Server server(testserver::always(body(payload)));
  auto r =
      client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {}, placement);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), payload);
  struct stat st{};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  // The umask can be read just by setting it, so it is set to 0 and put back at once. A umask of
  // 022 leaves 0755 as it is; 027 would give 0750.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);

  testsupport::write_file(*r, "installed before");
  r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {}, placement);
  // The refused body had no name, so nothing of it is left.
  ASSERT_THAT(r, HasMessage("m: attempt 1/3: link " + dest + "/x.jar: File exists"));
  EXPECT_TRUE(base::IsPermanent(r.error()));
  EXPECT_EQ(testsupport::read_file(dest + "/x.jar"), "installed before");
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.jar"});
}

// Writing fails past a file size limit (SIGXFSZ ignored), for a body written as it arrives
// and for one large enough to be written by the second thread.
TEST_F(DownloadTest, WriteFailuresArePermanentAndLeaveNothing) {
  struct sigaction ignore{}, saved{};
  // SIGXFSZ ends the process by default. Once it is ignored, a write past the limit fails with
  // EFBIG, the "File too large" in the expected message.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  for (size_t size : {size_t{20000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string data(size, 'z');
    file.Size = static_cast<int64_t>(size);
    file.SHA256 = testsupport::sha256Hex(data);
    Server server(testserver::always(body(data)));
    struct rlimit small = old;
    // The soft limit alone is lowered; with the hard limit unchanged, an unprivileged process may
    // raise it again.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.jar"))}, dest, file, {});
    // The limit holds for the whole process, so it is lifted right after the call, before the
    // checks print or write anything.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_THAT(r, HasMessage(::testing::AllOf(StartsWith("m: attempt 1/3: write " + dest + "/.download-"),
                                               ::testing::EndsWith(": File too large"))));
    EXPECT_TRUE(base::IsPermanent(r.error()));
    EXPECT_EQ(server.hits("/x.jar"), 1);
    EXPECT_EQ(entries(dest), std::vector<std::string>{});
  }
  ::sigaction(SIGXFSZ, &saved, nullptr);
}

}  // namespace
}  // namespace downloader
