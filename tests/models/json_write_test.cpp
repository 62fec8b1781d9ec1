// The written form of the records: key order, omit-if-empty, indentation and escapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "models/json.h"
#include "support/matchers.h"

namespace models {
namespace {

using testsupport::IsOk;

// Shows which empty fields are still written: "role" as "", "runtimes" as null and "launch" as {}.
// Others vanish when empty, such as the build number, the launcher's size and an endpoint's tier.
// Keys follow a fixed record order, so equal records give equal bytes.
TEST(JsonWriteTest, ManifestWrittenForm) {
  Manifest m;
  m.Schema = 1;
  m.Channel = "stable";
  m.Version = "1.0 <beta> & co";
  m.Sequence = 7;
  m.Launcher.Name = "Launcher.jar";
  m.Launcher.SHA256 = "ab";
  Endpoint e;
  e.ID = "m1";
  e.URL = "https://m/l.jar?a=1&b=2";
  // Given out of order on purpose: map entries are written in byte order, where capitals come
  // first, hence "B", "a", "b".
  e.Settings.Headers = {{"b", "2"}, {"B", "1"}, {"a", "3"}};
  e.Settings.Enabled = false;
  m.Launcher.URLs = {e};
  m.JVMArgs.present = true;  // present but empty: still left out

  EXPECT_EQ(Encode(m), R"({
  "schema": 1,
  "channel": "stable",
  "version": "1.0 \u003cbeta\u003e \u0026 co",
  "sequence": 7,
  "runtimes": null,
  "launcher": {
    "name": "Launcher.jar",
    "sha256": "ab",
    "urls": [
      {
        "id": "m1",
        "role": "",
        "url": "https://m/l.jar?a=1\u0026b=2",
        "headers": {
          "B": "1",
          "a": "3",
          "b": "2"
        },
        "enabled": false
      }
    ]
  },
  "launch": {}
})");
}

// Sets the fields that the previous test leaves out, to fix the place each one takes among the
// others.
TEST(JsonWriteTest, OmittedKeysAppearWhenSet) {
  Manifest m;
  m.Build = 3;
  m.PublishedAt = "p";
  m.ValidUntil = "v";
  m.MinUpdater = "u";
  m.Runtimes.present = true;  // not omitted: an empty present list is []
  RuntimeSpec r;
  r.ID = "jre";
  r.RootDir = "root";
  r.File.Size = 10;
  // The nested record shows that the rules hold per field: "size" appears because it is 10, while
  // the empty "name" and "sha256" are written anyway.
  m.Runtimes.push_back(r);
  m.LauncherArchiveType = "zip";
  m.Launch.Type = "jar";
  m.Launch.Classpath = {"a", "b"};
  m.AppArgs = {"--x"};

  EXPECT_EQ(Encode(m), R"({
  "schema": 0,
  "channel": "",
  "version": "",
  "sequence": 0,
  "build": 3,
  "published_at": "p",
  "valid_until": "v",
  "min_updater": "u",
  "runtimes": [
    {
      "id": "jre",
      "os": "",
      "arch": "",
      "version": "",
      "target_dir": "",
      "archive_type": "",
      "root_dir": "root",
      "file": {
        "name": "",
        "size": 10,
        "sha256": ""
      }
    }
  ],
  "launcher": {
    "name": "",
    "sha256": ""
  },
  "launcher_archive_type": "zip",
  "launch": {
    "type": "jar",
    "classpath": [
      "a",
      "b"
    ]
  },
  "app_args": [
    "--x"
  ]
})");

  // "root_dir" is dropped when empty but "files" is not, and a present empty list is written on
  // one line as [].
  RuntimeTreeManifest tree;
  tree.Files.present = true;
  EXPECT_EQ(Encode(tree), "{\n  \"schema\": 0,\n  \"files\": []\n}");
}

TEST(JsonWriteTest, InstalledStateWrittenForm) {
  // Only these four fields are written when empty; the other five join them below once they are
  // set.
  InstalledState s;
  s.Schema = 1;
  EXPECT_EQ(Encode(s), R"({
  "schema": 1,
  "channel": "",
  "launcher_version": "",
  "launcher_sequence": 0
})");

  s.Channel = "stable";
  s.LauncherVersion = "1.2";
  s.LauncherSequence = 12;
  s.RuntimeVersion = "8u402";
  s.RuntimeDir = "/d/runtimes/jre8";
  s.JavaPath = "/d/runtimes/jre8/bin/java";
  s.VersionDir = "/d/launcher/versions/12-1.2";
  s.LastSuccessfulRun = "2026-01-02T03:04:05Z";
  EXPECT_EQ(Encode(s), R"({
  "schema": 1,
  "channel": "stable",
  "launcher_version": "1.2",
  "launcher_sequence": 12,
  "runtime_version": "8u402",
  "runtime_dir": "/d/runtimes/jre8",
  "java_path": "/d/runtimes/jre8/bin/java",
  "version_dir": "/d/launcher/versions/12-1.2",
  "last_successful_run": "2026-01-02T03:04:05Z"
})");
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"Закрыть", "\"Закрыть\""},
      {"a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json::quoteString(c.in), c.out);
  }
}

// Uses values that a careless writer or reader would change: quotes, a newline, HTML characters,
// U+2028, and integers at the limits of their types.
TEST(JsonWriteTest, WrittenFormReadsBackToTheSameRecord) {
  Manifest m;
  m.Schema = 2;
  m.Channel = "бета \"quoted\" <tag>\n";
  m.Version = "v\xE2\x80\xA8";
  m.Sequence = INT64_MAX;
  RuntimeSpec r;
  r.ID = "jre";
  Endpoint b;
  b.ID = "b";
  b.Settings.Headers.present = true;
  b.Settings.Enabled = true;
  b.Settings.TimeoutMillis = INT32_MIN;
  r.BaseURLs = {b};
  m.Runtimes = {r};
  m.Launch.JVMArgs = {"-Da=<b>&c"};

  auto back = Decode<Manifest>(Encode(m));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->Channel, m.Channel);
  EXPECT_EQ(back->Version, m.Version);
  EXPECT_EQ(back->Sequence, m.Sequence);
  ASSERT_EQ(back->Runtimes.size(), 1u);
  ASSERT_EQ(back->Runtimes[0].BaseURLs.size(), 1u);
  EXPECT_EQ(back->Runtimes[0].BaseURLs[0].Settings.TimeoutMillis, INT32_MIN);
  EXPECT_EQ(back->Runtimes[0].BaseURLs[0].Settings.Enabled, std::optional<bool>(true));
  EXPECT_EQ(back->Launch.JVMArgs, m.Launch.JVMArgs);
  // Writing the copy again covers the fields not compared one by one above.
  EXPECT_EQ(Encode(*back), Encode(m));
}

}  // namespace
}  // namespace models
