// Downloads that break and go on: within a run between attempts, and between runs through
// the partial directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "downloader/client_access.h"
#include "downloader/downloader.h"
#include "downloader/partial.h"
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
using testserver::Reply;
using testserver::Request;
using testserver::Server;
using testsupport::HasMessage;
using testsupport::IsOk;

// The error_code form makes a missing directory give an empty list instead of throwing, so a check
// for no entries also passes when the directory was never created. Sorting is needed because
// directory iteration has no fixed order.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes that look like a file and differ at every offset that matters.
std::string content(size_t size, char seed = 'a') {
  std::string s(size, '\0');
  // A linear congruential generator: the same size and seed give the same bytes, and a longer
  // content begins with the shorter one of the same seed. The top byte is taken because the low
  // bits of such a generator repeat after short periods.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// One file served as nginx serves it: "Range: bytes=N-" whose If-Range matches the current
// validator gets 206 with the rest, anything else the whole file. The n-th answer carries
// etags[n] (the last one repeats; "" for none). The first answer goes silent after
// stallAt bytes. Answers can be rewritten per request by `edit`.
struct FileMirror {
  std::string body;
  std::vector<std::string> etags{"\"v1\""};
  std::string lastModified;
  bool ranges = true;
  size_t stallAt = 0;
  std::function<void(int n, Reply&)> edit;

  // Guards the answer counter alone. The other fields are set by a test before its server gets
  // requests.
  std::mutex mu;
  int answered = 0;

  Reply answer(const Request& req) {
    int n;
    {
      std::lock_guard lock(mu);
      n = answered++;
    }
    // Clamps to the last tag. With tags v1 and v2, answer 0 carries v1 and answer 1 carries v2, so
    // an If-Range of v1 on the second request no longer matches and the whole file is sent.
    const std::string etag = etags[std::min<size_t>(n, etags.size() - 1)];
    Reply r;
    if (!etag.empty()) r.headers.emplace_back("ETag", etag);
    if (!lastModified.empty()) r.headers.emplace_back("Last-Modified", lastModified);
    r.body = body;
    const std::string range = req.value("Range");
    const std::string ifRange = req.value("If-Range");
    if (ranges && range.starts_with("bytes=") && range.ends_with("-") &&
        (ifRange.empty() || ifRange == etag || ifRange == lastModified)) {
      // Skips the six characters of "bytes=", and stoull stops at the dash, so "bytes=120000-"
      // gives 120000. A start at or past the end falls through to the whole file.
      size_t from = std::stoull(range.substr(6));
      if (from < body.size()) {
        r.status = 206;
        // Has to stay the last header added, since tests alter or drop it through headers.back().
        r.headers.emplace_back("Content-Range",
                               fmt::format("bytes {}-{}/{}", from, body.size() - 1, body.size()));
        r.body = body.substr(from);
      }
    }
    // The silence is far longer than the one-second stall window the fixture sets, so the client
    // gives up on this answer first. Later answers run to their end.
    if (n == 0 && stallAt > 0) {
      r.silentAfter = stallAt;
      r.silence = 20s;
    }
    // Runs last, so an edit sees the finished reply and can override status, headers, body or
    // declared length.
    if (edit) edit(n, r);
    return r;
  }
};

// The handler holds its own reference to the mirror, so a server goes on serving the same one
// after a test replaces the fixture's.
Server serve(const std::shared_ptr<FileMirror>& mirror) {
  return Server([mirror](const Request& r) { return mirror->answer(r); });
}

// Ties together one mirror, the FileSpec describing its body and a client tuned for quick
// failures. A test picks the content with use or useFresh, starts a server on the mirror, and then
// fetches. The order matters because the break point and digest are worked out from the content.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Retries follow almost at once, so the time between two attempts is practically the
    // one-second stall window alone.
    ClientTestAccess::options(client).retryBaseDelay = 1ms;
    ClientTestAccess::options(client).retryMaxDelay = 1ms;
    ClientTestAccess::options(client).stallSeconds = 1;
    use(content(300000));
  }

  void use(std::string body) {
    mirror->body = body;
    file.Name = "x.bin";
    file.Size = static_cast<int64_t>(body.size());
    file.SHA256 = testsupport::sha256Hex(body);
    // The break comes at 40 percent: for 300000 bytes that is 120000, leaving 180000 for the
    // second request. The fixture keeps its own copy of the number, so a test can switch off the
    // mirror's silence and still know where the transfer should break.
    stallAt = body.size() * 4 / 10;
    mirror->stallAt = stallAt;
  }

  // A new mirror (its answers counted from 0) serving body.
  void useFresh(std::string body) {
    // A new object also brings back the default tags, range support and no edit, so nothing from
    // an earlier table row carries over.
    mirror = std::make_shared<FileMirror>();
    use(std::move(body));
  }

  // The file downloaded from the server's /x.bin.
  base::Result<std::string> fetch(const Server& server, DownloadProgress progress = {}) {
    return client.DownloadFileWithProgress(ctx, {endpoint("m", server.url("/x.bin"))}, dest, file, progress);
  }

  // The download gave the mirror's bytes in two requests, the second asking for the rest
  // from where the first broke off.
  void expectResumedOnce(const base::Result<std::string>& r, const Server& server) {
    // A fatal assertion only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(testsupport::read_file(*r), mirror->body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].value("Range"), fmt::format("bytes={}-", stallAt));
  }

  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  Client client = NewWithTimeouts(5s, 60s, reporter);
  base::Context ctx = base::Context::Background();
  testsupport::TempDir tmp;
  std::string dest = tmp.join("dest");
  models::FileSpec file;
  std::shared_ptr<FileMirror> mirror = std::make_shared<FileMirror>();
  size_t stallAt = 0;
};

TEST_F(ResumeTest, AStalledBodyGoesOnFromWhereItBrokeWithoutFetchingAnythingTwice) {
  // Small bodies are written as they come, large ones by the writer thread.
  for (size_t size : {size_t{300000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    useFresh(content(size));
    Server server = serve(mirror);
    auto tracker = NewTransferTracker();
    DownloadProgress p;
    // The tracker is shared by pointer, so its total can be read here after the download.
    p.Tracker = tracker;
    auto r = fetch(server, p);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(testsupport::read_file(*r), mirror->body);
    EXPECT_EQ(entries(dest), std::vector<std::string>{"x.bin"});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].value("Range"), "");
    EXPECT_EQ(requests[1].value("Range"), fmt::format("bytes={}-", stallAt));
    EXPECT_EQ(requests[1].value("If-Range"), "\"v1\"");
    auto gap = requests[1].at - requests[0].at;
    EXPECT_GE(gap, 1s);
    EXPECT_LT(gap, 2500ms) << "the stall shows within its window";
    // For 300000 bytes the first answer sends 120000 and the second 180000. A restart from zero
    // would add up to 420000.
    EXPECT_EQ(server.bodyBytes(), static_cast<int64_t>(size)) << "no byte was served twice";
    EXPECT_EQ(tracker->totalBytes(), static_cast<int64_t>(size)) << "the speed counts only bytes received";

    // The second attempt starts by showing the kept bytes as done.
    auto events = reporter->shown();
    // The indeterminate event marks the start of the retry, and the event right after it must
    // already show stallAt bytes.
    auto retry = std::find_if(events.begin(), events.end(),
                              [](const Shown& e) { return e.kind == Shown::Kind::Indeterminate; });
    ASSERT_NE(retry, events.end());
    ASSERT_NE(retry + 1, events.end());
    EXPECT_EQ((retry + 1)->completed, static_cast<int64_t>(stallAt));
    // A new recorder for each size, or the search above would find the retry of the previous
    // round.
    reporter = std::make_shared<RecordingReporter>();
    ClientTestAccess::setReporter(client, reporter);
    ::unlink(r->c_str());
  }
}

// If-Range needs a strong comparison, which a weak ETag can't give. Without a usable validator the
// client can't know that the rest belongs to the same file, so the retry sends neither header and
// fetches everything.
TEST_F(ResumeTest, WhichValidatorIfRangeCarries) {
  struct Case {
    const char* name;
    const char* etag;
    const char* lastModified;
    const char* ifRange;  // "" : the retry asks for the whole file
  } cases[] = {
      {"a strong ETag", "\"abc-123\"", "Mon, 01 Jan 2024 10:00:00 GMT", "\"abc-123\""},
      {"a weak ETag falls back to Last-Modified", "W/\"abc\"", "Mon, 01 Jan 2024 10:00:00 GMT",
       "Mon, 01 Jan 2024 10:00:00 GMT"},
      {"a weak ETag alone is no validator", "W/\"abc\"", "", ""},
      {"no validator at all", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useFresh(content(300000));
    // A single tag repeats for both answers, so the file looks unchanged between the attempts.
    mirror->etags = {c.etag};
    mirror->lastModified = c.lastModified;
    Server server = serve(mirror);
    auto r = fetch(server);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(testsupport::read_file(*r), mirror->body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].value("If-Range"), c.ifRange);
    // Tests the first character: an empty expected If-Range means that no Range is expected
    // either.
    EXPECT_EQ(requests[1].value("Range"), *c.ifRange ? fmt::format("bytes={}-", stallAt) : "");
  }
}

TEST_F(ResumeTest, AWholeAnswerToARangeStartsOver) {
  struct Case {
    const char* name;
    bool ranges;
    std::vector<std::string> etags;
  } cases[] = {
      {"the server ignores ranges", false, {"\"v1\""}},
      {"the file changed between attempts", true, {"\"v1\"", "\"v2\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useFresh(content(300000));
    mirror->ranges = c.ranges;
    mirror->etags = c.etags;
    Server server = serve(mirror);
    // The client does ask for the rest, so the request check holds here too. It is the answer that
    // is whole, and the kept bytes must be replaced, not appended to.
    ASSERT_NO_FATAL_FAILURE(expectResumedOnce(fetch(server), server));
    // 120000 bytes before the break plus all 300000 again make 420000.
    EXPECT_EQ(server.bodyBytes(), static_cast<int64_t>(stallAt + mirror->body.size()));
    EXPECT_EQ(entries(dest), std::vector<std::string>{"x.bin"});
  }
}

TEST_F(ResumeTest, AWrongRangeFailsTheAttemptAndLeavesNoPartialFile) {
  // Attempt 1 stalls and attempt 2 gets the altered 206, so its failure is the one that ends the
  // download and is reported.
  ClientTestAccess::options(client).maxAttempts = 2;
  struct Case {
    const char* name;
    std::function<void(Reply&)> edit;
    std::string contentRange;  // as the error quotes it
  } cases[] = {
      {"starts elsewhere",
       [this](Reply& r) {
         // Header and body agree with each other here, both starting one byte late. Accepting them
         // would leave a gap of one byte in the file.
         r.headers.back().second = fmt::format("bytes {}-{}/{}", stallAt + 1, file.Size - 1, file.Size);
         r.body = mirror->body.substr(stallAt + 1);
       },
       ""},
      {"starts at 0",
       [this](Reply& r) { r.headers.back().second = fmt::format("bytes 0-{}/{}", file.Size - 1, file.Size); },
       ""},
      {"lies about the total",
       [this](Reply& r) {
         // Claims one byte more than the FileSpec's size: 120000-300000/300001 for a file of
         // 300000.
         r.headers.back().second = fmt::format("bytes {}-{}/{}", stallAt, file.Size, file.Size + 1);
       },
       ""},
      {"no Content-Range", [](Reply& r) { r.headers.pop_back(); }, ""},
      {"a length that is not the rest", [this](Reply& r) { r.contentLength = file.Size; }, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    useFresh(content(300000));
    // Only the second answer is altered. The first must stay intact so that there is something to
    // resume.
    mirror->edit = [&](int n, Reply& r) {
      if (n == 1) c.edit(r);
    };
    Server server = serve(mirror);
    auto r = fetch(server);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr("attempt 2/2: "));
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr("Content-Range"));
    EXPECT_THAT(r.error().Message(),
                ::testing::HasSubstr(fmt::format("does not continue at byte {} of {}", stallAt, file.Size)));
    EXPECT_TRUE(entries(dest).empty()) << "no partial file is left";
  }

  // The attempt after a wrong range starts from 0.
  ClientTestAccess::options(client).maxAttempts = 3;
  useFresh(content(300000));
  mirror->edit = [&](int n, Reply& r) {
    // The header claims the whole file while the body is still the rest from stallAt.
    if (n == 1) r.headers.back().second = fmt::format("bytes 0-{}/{}", file.Size - 1, file.Size);
  };
  Server server = serve(mirror);
  auto r = fetch(server);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), mirror->body);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The failed attempt dropped the kept bytes, so there is no offset left to ask from.
  EXPECT_EQ(requests[2].value("Range"), "");
}

TEST_F(ResumeTest, AResumedFileThatFailsItsDigestIsDeletedAndFetchedFromZero) {
  // The server's 206 continues another file under the same ETag.
  const std::string other = content(300000, 'z');
  mirror->edit = [&](int n, Reply& r) {
    if (n == 1) r.body = other.substr(stallAt);
  };
  Server server = serve(mirror);
  auto r = fetch(server);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), mirror->body);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].value("Range"), fmt::format("bytes={}-", stallAt));
  // The joined file was thrown away, so the third request asks for everything.
  EXPECT_EQ(requests[2].value("Range"), "");
  EXPECT_EQ(entries(dest), std::vector<std::string>{"x.bin"});
}

// A body that breaks off goes on from where it broke: the connection ends after 40 % of the
// declared length, or goes silent there. On the transfer loop a small body is kept in memory
// until its transfer ends; what arrived still reaches the file.
TEST_F(ResumeTest, AResetOrATruncatedBodyAlsoGoesOn) {
  struct Case {
    const char* name;
    bool onLoop;
    bool stalls;
    size_t size;
  } cases[] = {
      {"truncated", false, false, 300000},
      {"truncated, small, on the loop", true, false, 60000},
      {"stalled, small, on the loop", true, true, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useFresh(content(c.size));
    if (!c.stalls) {
      // Turns the silence off. The fixture's own stallAt still marks the 40 percent where the body
      // is cut.
      mirror->stallAt = 0;
      mirror->edit = [&](int n, Reply& r) {
        if (n == 0) {
          r.body = mirror->body.substr(0, stallAt);
          // Declares the full length over a shorter body, so the client sees the transfer end
          // early: 24000 of 60000 bytes in a small case.
          r.contentLength = file.Size;
        }
      };
    }
    Server server = serve(mirror);
    if (c.onLoop) ClientTestAccess::pool(client).serveOnLoop(server.origin());
    ASSERT_NO_FATAL_FAILURE(expectResumedOnce(fetch(server), server));
    // Both answers together make exactly one file, so the bytes received before the break were
    // kept.
    EXPECT_EQ(server.bodyBytes(), file.Size);
    // Removes the installed file, so the next case starts with an empty destination.
    std::filesystem::remove_all(dest);
  }
}

// ---- across runs ----

class AcrossRunsTest : public ResumeTest {
 protected:
  void SetUp() override {
    ResumeTest::SetUp();
    // 5 MiB is large enough to be kept between runs, unlike the 300000 bytes of the base fixture.
    // The break then falls at 2097152 of 5242880 bytes.
    use(content(size_t{5} << 20));
    ClientTestAccess::options(client).partialDir = partialDir;
  }

  // A run that gives up while the transfer is stalled: its deadline passes.
  void abandonedRun(const Server& server) {
    // The first answer goes silent for 20 s, so the 600 ms deadline is what ends this run. That
    // leaves no time for a retry that would finish the file.
    auto deadline = base::Context::WithTimeout(ctx, 600ms);
    Client run = client;
    ClientTestAccess::options(run).stallSeconds = 0;
    auto r = run.DownloadFileWithProgress(deadline, {endpoint("m", server.url("/x.bin"))}, dest, file, {});
    ASSERT_FALSE(r);
  }

  std::string partialDir = tmp.join("updater/partial");
  // Both names are built from the digest on each call, because use changes the digest along with
  // the content.
  std::string partFile() const { return partialDir + "/" + file.SHA256 + ".part"; }
  std::string recordFile() const { return partialDir + "/" + file.SHA256 + ".json"; }
};

TEST_F(AcrossRunsTest, AnAbandonedLargeDownloadIsResumedByTheNextRunFromAnyMirror) {
  Server first = serve(mirror);
  abandonedRun(first);
  EXPECT_TRUE(entries(dest).empty());
  EXPECT_EQ(entries(partialDir), (std::vector<std::string>{file.SHA256 + ".json", file.SHA256 + ".part"}));
  const std::string kept = testsupport::read_file(partFile());
  // Everything received before the deadline must be on disk, including bytes that were still on
  // their way to the file when the run ended.
  ASSERT_EQ(kept.size(), stallAt);
  EXPECT_EQ(kept, mirror->body.substr(0, stallAt));
  // Compared as parsed JSON, so the order of keys in the file doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(testsupport::read_file(recordFile())),
            (nlohmann::json{{"url", first.url("/x.bin")},
                            {"validator", "\"v1\""},
                            {"size", file.Size},
                            {"sha256", file.SHA256}}));

  // The next run, another client and another mirror with the same file and validator.
  auto second = std::make_shared<FileMirror>();
  // Only the body is set: this mirror doesn't stall, and its default tag equals the recorded
  // validator. That match, not the address, lets the transfer go on from another server.
  second->body = mirror->body;
  Server other = serve(second);
  Client next = client;
  ClientTestAccess::ownPool(next);
  auto r = next.DownloadFileWithProgress(ctx, {endpoint("other", other.url("/x.bin"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), mirror->body);
  auto requests = other.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value("Range"), fmt::format("bytes={}-", stallAt));
  EXPECT_EQ(requests[0].value("If-Range"), "\"v1\"");
  // 5242880 - 2097152 = 3145728 bytes, the missing part alone.
  EXPECT_EQ(other.bodyBytes(), file.Size - static_cast<int64_t>(stallAt));
  EXPECT_TRUE(entries(partialDir).empty()) << "the record goes with the installed file";
}

TEST_F(AcrossRunsTest, ARecordThatDoesNotFitMeansStartingOver) {
  // The run happens inside the lambda, so its server is gone before the record is read. The
  // partial file read below comes from the same run, which is why this has to come first.
  const std::string goodRecord = testsupport::read_file(([&] {
    Server first = serve(mirror);
    abandonedRun(first);
    return recordFile();
  })());
  const std::string keptBytes = testsupport::read_file(partFile());
  std::string otherDigest(64, 'b');
  // Each row pairs a record with a partial file, and one of the two is unusable. The validator row
  // holds a line break, which a header value can't contain. The overlong row has four bytes more
  // than the 5242880 the record states.
  struct Case {
    const char* name;
    std::string record;
    std::string part;
  } cases[] = {
      {"not JSON", "{\"url\": ", keptBytes},
      {"another file's digest",
       "{\"validator\": \"\\\"v1\\\"\", \"size\": " + std::to_string(file.Size) + ", \"sha256\": \"" +
           otherDigest + "\"}",
       keptBytes},
      {"another size", "{\"validator\": \"\\\"v1\\\"\", \"size\": 5, \"sha256\": \"" + file.SHA256 + "\"}",
       keptBytes},
      {"a validator that is no header value",
       "{\"validator\": \"\\\"v1\\\"\\r\\nX-Evil: 1\", \"size\": " + std::to_string(file.Size) +
           ", \"sha256\": \"" + file.SHA256 + "\"}",
       keptBytes},
      {"a partial file longer than the file", goodRecord, mirror->body + "more"},
      {"an empty partial file", goodRecord, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(recordFile(), c.record);
    testsupport::write_file(partFile(), c.part);
    // A mirror that doesn't stall, so one request without a Range is the whole download.
    auto fresh = std::make_shared<FileMirror>();
    fresh->body = mirror->body;
    Server server = serve(fresh);
    auto r = fetch(server);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(testsupport::read_file(*r), mirror->body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].value("Range"), "");
    // The unusable record and partial file are gone as well, so a later run doesn't meet them
    // again.
    EXPECT_TRUE(entries(partialDir).empty());
    ::unlink(r->c_str());
  }
}

TEST_F(AcrossRunsTest, AWholeFileLeftByAnEarlierRunIsVerifiedAndInstalledWithoutARequest) {
  Server first = serve(mirror);
  abandonedRun(first);
  // The record of the abandoned run still fits, so only the partial file needs replacing.
  testsupport::write_file(partFile(), mirror->body);  // the earlier run got every byte
  // Any request sent would be counted here, and its reply would not be the file.
  Server unused(testserver::always(Reply{}));
  auto r = client.DownloadFileWithProgress(ctx, {endpoint("m", unused.url("/x.bin"))}, dest, file, {});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(testsupport::read_file(*r), mirror->body);
  EXPECT_EQ(unused.requests().size(), 0u);
  EXPECT_TRUE(entries(partialDir).empty());
}

TEST_F(AcrossRunsTest, SmallFilesAndFilesOfThisRunOnlyLeaveNothing) {
  // The partial directory is still set in the options, so it is the size of 300000 bytes that
  // keeps this file from being left behind.
  use(content(300000));
  mirror->stallAt = stallAt;
  Server server = serve(mirror);
  abandonedRun(server);
  EXPECT_TRUE(entries(partialDir).empty());
  EXPECT_TRUE(entries(dest).empty());

  // Without a partial directory a large file is kept only within the run.
  use(content(size_t{5} << 20));
  // The first mirror has already given its one stalling answer, so a new one is needed for the
  // second run to break off.
  auto large = std::make_shared<FileMirror>();
  large->body = mirror->body;
  large->stallAt = stallAt;
  Server other = serve(large);
  // Clears the option only. The fixture's partialDir still names the directory that is checked
  // below.
  ClientTestAccess::options(client).partialDir.clear();
  abandonedRun(other);
  EXPECT_TRUE(entries(partialDir).empty());
  EXPECT_TRUE(entries(dest).empty());
}

TEST(PrunePartialsTest, KeepsOnlyWhatALaterRunCouldResume) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.join("partial");
  const std::string fresh(64, 'a'), old(64, 'b'), orphanRecord(64, 'c'), orphanPart(64, 'd');
  auto record = [&](const std::string& sha) {
    return "{\"url\": \"https://m/x\", \"validator\": \"\\\"v\\\"\", \"size\": 8388608, \"sha256\": \"" +
           sha + "\"}";
  };
  for (const std::string& sha : {fresh, old}) {
    testsupport::write_file(dir + "/" + sha + ".part", "bytes");
    testsupport::write_file(dir + "/" + sha + ".json", record(sha));
  }
  // A record without bytes and bytes without a record are both useless to a later run, so each
  // half alone has to go.
  testsupport::write_file(dir + "/" + orphanRecord + ".json", record(orphanRecord));
  testsupport::write_file(dir + "/" + orphanPart + ".part", "bytes");
  testsupport::write_file(dir + "/notes.txt", "x");
  testsupport::write_file(dir + "/.tmp-abc123", "x");
  auto now = std::chrono::system_clock::now();
  // UTIME_OMIT leaves the access time as it is, and the modification time moves back eight days.
  // Only the .part file is aged, yet its record must go too, so the pair stands or falls with the
  // age of the bytes.
  struct timespec times[2] = {{0, UTIME_OMIT}, {std::chrono::system_clock::to_time_t(now - 8 * 24h), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + old + ".part").c_str(), times, 0), 0);

  PrunePartials(dir, now);
  // The unrelated notes file and the leftover temporary file are cleared as well, so nothing but
  // complete, recent pairs remains.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{fresh + ".json", fresh + ".part"}));

  // Unlike pruning, this takes the recent pair too.
  RemovePartials(dir);
  EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
}  // namespace downloader
