// A run killed in the middle of a large runtime download, and the run after it: the second
// run asks the mirror only for the bytes the first one did not keep.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/process.h"
#include "support/archives.h"
#include "support/digest.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/test_server.h"
#include "support/update_mirror.h"

namespace {

using namespace std::chrono_literals;
using testserver::Reply;
using testserver::Request;
using testserver::Server;
using testsupport::TempDir;

// Two runs share one data directory. The first is throttled and killed, so whatever it left in the
// partial directory decides the exact Range that the second has to ask for.
TEST(KilledRunTest, TheNextRunDownloadsOnlyTheRestOfA64MiBRuntime) {
  const std::string archive =
      testsupport::archiveOf(testsupport::ArchiveFormat::StoredZip,
                             {{"jre/bin/java", "#!/bin/sh\necho java\n", 0755},
                              {"jre/lib/modules", testsupport::noise(size_t{64} << 20), 0755}});
  const std::string jar = "launcher jar bytes";
  const std::string etag = "\"64m-1\"";
  const auto size = static_cast<int64_t>(archive.size());
  const std::string document =
      testsupport::zipUpdateDocument(testsupport::program_arch(testsupport::updater_binary()), archive, jar);

  // The handler captures this by reference, and locals are destroyed in reverse order, so it has
  // to be declared before the server to outlive it. It is atomic because the test clears it while
  // the server may be answering.
  std::atomic<bool> slow{true};
  Server server([&](const Request& req) {
    testserver::Reply r = testsupport::updateMirrorReply(req, document, jar, archive, etag);
    // Only the archive is slowed. At 1 MiB per 40 ms its 64 MiB take over two seconds, which
    // leaves the 5 ms poll below ample time to notice the halfway point before the download ends.
    if (req.target == "/jre.zip") {
      if (slow) {
        r.chunkSize = 1 << 20;
        r.chunkDelay = 40ms;
      }
    }
    return r;
  });

  TempDir dir;
  testsupport::write_file(dir.join("config.json"),
                          R"({"request_timeout_millis": 5000, "base_endpoints": [{"id": "m", "base_url": ")" +
                              server.url("/") + R"("}]})");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("DISPLAY=") &&
        !std::string_view(*e).starts_with("WAYLAND_DISPLAY="))
      env.emplace_back(*e);
  env.push_back("HOME=" + dir.join("home"));
  env.push_back("XDG_DATA_HOME=" + dir.join("data"));
  const std::string root = dir.join("data/Quellmarch");
  const std::vector<std::string> args = {"-config", dir.join("config.json"), "-no-launch"};

  // The first run is killed once half of the archive went out.
  base::SpawnOptions o;
  o.program = testsupport::updater_binary();
  o.args = args;
  o.env = env;
  // Nothing reads the first run's output while the test polls, and a pipe that filled up would
  // block the child.
  o.output = base::SpawnOptions::Output::Null;
  o.errors = base::SpawnOptions::Output::Null;
  auto first = base::Process::Spawn(o);
  ASSERT_TRUE(first) << first.error().Message();
  auto start = std::chrono::steady_clock::now();
  // bodyBytes also counts the document and the jar, which are tiny beside half of 64 MiB. The 60 s
  // limit turns a stuck download into a failure of the ASSERT_GE below instead of an endless loop.
  while (server.bodyBytes() < size / 2 && std::chrono::steady_clock::now() - start < 60s)
    std::this_thread::sleep_for(5ms);
  // SIGKILL cannot be caught, so the program gets no chance to tidy up. Waiting for it afterwards
  // means that nothing still writes to the part file when its size is read.
  ASSERT_EQ(::kill(first->Pid(), SIGKILL), 0);
  (void)first->Wait();
  ASSERT_GE(server.bodyBytes(), size / 2) << "the first run never got halfway";

  const std::string part = root + "/updater/partial/" + testsupport::sha256Hex(archive) + ".part";
  ASSERT_TRUE(std::filesystem::exists(part));
  const auto kept = static_cast<int64_t>(std::filesystem::file_size(part));
  EXPECT_GT(kept, 0);
  // Not an equality: bytes the server counted may never have reached the file, and the count
  // includes the document and the jar.
  EXPECT_LE(kept, server.bodyBytes());
  EXPECT_FALSE(std::filesystem::exists(root + "/runtimes/jre")) << "nothing partial takes a final name";

  slow = false;
  // The server's counters run on across both runs, so the second run's share is the difference
  // from these two values.
  const size_t before = server.requests().size();
  const int64_t servedBefore = server.bodyBytes();
  auto second = testsupport::run_program(testsupport::updater_binary(), args,
                                         {.vars = {{"HOME", dir.join("home")},
                                                   {"XDG_DATA_HOME", dir.join("data")},
                                                   {"DISPLAY", std::nullopt},
                                                   {"WAYLAND_DISPLAY", std::nullopt}}});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(std::filesystem::exists(root + "/runtimes/jre/bin/java"));

  auto requests = server.requests();
  std::vector<Request> archiveRequests;
  for (size_t i = before; i < requests.size(); ++i)
    if (requests[i].target == "/jre.zip") archiveRequests.push_back(requests[i]);
  ASSERT_EQ(archiveRequests.size(), 1u);
  // Offsets start at 0, so the length kept is also the offset of the first missing byte: 1000
  // bytes kept would give "bytes=1000-".
  EXPECT_EQ(archiveRequests[0].value("Range"), fmt::format("bytes={}-", kept));
  // This is the second process's only archive request, so no archive reply of its own could have
  // told it the etag. If-Range makes a server send the rest only while the etag still matches, and
  // the whole file otherwise.
  EXPECT_EQ(archiveRequests[0].value("If-Range"), etag);
  const int64_t others = static_cast<int64_t>(document.size() + jar.size());
  // The second run fetches the document and the jar again in full, so both are taken off before
  // the comparison.
  EXPECT_EQ(server.bodyBytes() - servedBefore - others, size - kept) << "only the rest was served";
  EXPECT_TRUE(std::filesystem::is_empty(root + "/updater/partial"));
}

}  // namespace
