// Loading and saving the state file.
#include "app/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>

#include "models/json.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// A missing file gives the same state as an empty object. Schema 0 or no schema becomes 1, while a
// newer 2 is kept. Keys match without regard to case, as Launcher_Sequence shows, and unknown keys
// are ignored.
TEST(LoadStateTest, Contents) {
  struct Case {
    const char* text;  // nullptr: no file
    int32_t schema;
    int64_t sequence;
    std::string channel;
  };
  const Case cases[] = {
      {nullptr, 1, 0, ""},
      {"{}", 1, 0, ""},
      {R"({"schema": 0, "launcher_sequence": 7})", 1, 7, ""},
      {R"({"schema": 2, "channel": "beta", "Launcher_Sequence": 9, "other": true})", 2, 9, "beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    TempDir dir;
    const std::string path = dir.join("state.json");
    if (c.text) write_file(path, c.text);
    auto state = LoadState(path);
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ(state->Schema, c.schema);
    EXPECT_EQ(state->LauncherSequence, c.sequence);
    EXPECT_EQ(state->Channel, c.channel);
    EXPECT_EQ(state->LauncherVersion, "");
    EXPECT_EQ(state->JavaPath, "");
    EXPECT_EQ(state->LastSuccessfulRun, "");
  }
}

// A value of the wrong type is an error and not replaced by a default. These messages are compared
// in full, so a change of wording shows up here.
TEST(LoadStateTest, Errors) {
  TempDir dir;
  const std::string path = dir.join("state.json");
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"launcher_sequence": "7"})",
       "json: cannot unmarshal string into Go struct field InstalledState.launcher_sequence of type int64"},
      {R"({"schema": 1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field InstalledState.schema of type int32"},
      {R"([])", "json: cannot unmarshal array into Go value of type models.InstalledState"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto state = LoadState(path);
    EXPECT_THAT(state, HasMessage(c.error));
  }

  // A cut-off object, an empty file and two documents in a row. The empty file matters: unlike a
  // missing one, it does not count as a fresh state.
  for (const char* corrupt : {"{\"schema\": 1", "", "{} {}"}) {
    SCOPED_TRACE(corrupt);
    write_file(path, corrupt);
    auto state = LoadState(path);
    EXPECT_THAT(state, HasMessage(HasSubstr("syntax error")));
  }

  // Only a missing file means the default state; other read errors are returned with the path.
  auto directory = LoadState(dir.path());
  EXPECT_THAT(directory, HasMessage("read " + dir.path() + ": Is a directory"));
}

TEST(SaveStateTest, FillsSchemaAndTimeAndWritesTheFile) {
  TempDir dir;
  const std::string path = dir.join("state.json");
  models::InstalledState state;
  state.Channel = "stable";
  state.LauncherVersion = "1.0";
  state.LauncherSequence = 4;

  // The file stores whole seconds, so the lower bound is rounded down too. Without this a save at
  // 10.7 s would be stored as 10 and appear to precede its own start.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_THAT(SaveState(path, state), IsOk());
  const auto after = std::chrono::system_clock::now();

  const std::string text = read_file(path);
  std::smatch m;
  // regex_match covers the whole text, so this also proves that the empty runtime and path fields
  // are left out and that no newline follows the closing brace.
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"re(\{
  "schema": 1,
  "channel": "stable",
  "launcher_version": "1\.0",
  "launcher_sequence": 4,
  "last_successful_run": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"
\})re")))
      << text;
  std::tm tm{};
  ASSERT_NE(::strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
  // timegm reads the fields as UTC, as the Z demands; mktime would shift them by the local time
  // zone.
  const auto saved = std::chrono::system_clock::from_time_t(::timegm(&tm));
  EXPECT_GE(saved, before);
  EXPECT_LE(saved, after);

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask includes the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A state that already has a schema and a time is written as it stands; the time is filled in only
// for a state without one, as in the test above. The angle brackets in the version check
// characters that some JSON encoders escape.
TEST(SaveStateTest, RoundTripKeepsEveryField) {
  TempDir dir;
  const std::string path = dir.join("state.json");
  models::InstalledState state;
  state.Schema = 1;
  state.Channel = "beta";
  state.LauncherVersion = "2.1 <rc>";
  state.LauncherSequence = 12;
  state.RuntimeID = "jre8-linux-386";
  state.RuntimeVersion = "8u402";
  state.RuntimeDir = dir.join("runtimes/jre8");
  state.JavaPath = dir.join("runtimes/jre8/bin/java");
  state.VersionDir = dir.join("launcher/versions/12-2.1");
  state.LastSuccessfulRun = "2026-01-02T03:04:05Z";
  ASSERT_THAT(SaveState(path, state), IsOk());
  EXPECT_EQ(read_file(path), models::Encode(state));

  auto back = LoadState(path);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(models::Encode(*back), models::Encode(state));
  EXPECT_EQ(back->LastSuccessfulRun, "2026-01-02T03:04:05Z");

  // A second save replaces the file.
  state.LauncherSequence = 13;
  ASSERT_THAT(SaveState(path, state), IsOk());
  // The new sequence is read back, so an existing file is no obstacle to saving.
  EXPECT_EQ(LoadState(path)->LauncherSequence, 13);
}

// The parent of the path is a regular file, so the system answers ENOTDIR, which must reach the
// caller.
TEST(SaveStateTest, WriteFailureIsReturned) {
  TempDir dir;
  write_file(dir.join("file"), "x");
  auto r = SaveState(dir.join("file/state.json"), models::InstalledState{});
  EXPECT_THAT(r, ErrorIs(std::errc::not_a_directory));
}

}  // namespace
}  // namespace app
