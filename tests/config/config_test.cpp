// Configuration defaults, overlay reading of the configuration file, and the search for
// the file beside the program.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/documents.h"
#include "support/matchers.h"
#include "support/signing.h"
#include "support/tempdir.h"

namespace config {
namespace {

using ::testing::HasSubstr;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;
using testsupport::write_file;

// The values are written out as literals on purpose. The overlay cases further down expect the
// same numbers, such as 1800 and 5000, so a changed default has to be changed in both places.
TEST(DefaultConfigTest, Values) {
  Config cfg = DefaultConfig();
  EXPECT_EQ(cfg.Manifest.Channel, "stable");
  EXPECT_EQ(cfg.Manifest.Schema, 0);
  EXPECT_EQ(cfg.Manifest.Sequence, 0);
  EXPECT_EQ(cfg.AppName, "Quellmarch");
  EXPECT_EQ(cfg.DataDir, "");
  EXPECT_EQ(cfg.GlobalTimeoutSeconds, 1800);
  EXPECT_EQ(cfg.DownloadTimeoutSeconds, 1800);
  EXPECT_EQ(cfg.RequestTimeoutMillis, 5000);
  EXPECT_EQ(cfg.MaxDocumentBytes, 2097152);
  EXPECT_EQ(cfg.ParallelDownloads, 8);
  // Nothing has been read yet; LoadConfig is what puts the text of the file here.
  EXPECT_EQ(cfg.raw, "");

  const std::vector<std::pair<std::string, std::string>> mirrors = {
      {"quellmarch-primary", "Launcher 1"}, {"quellmarch-backup", "Launcher 2"},
      {"quellmarch-mirror", "Launcher 3"},  {"reserve-one", "Launcher 4"},
      {"reserve-two", "Launcher 5"},
  };
  // The loop indexes BaseEndpoints by the length of the expected list, so a shorter list has to
  // stop the test before it reads past the end.
  ASSERT_EQ(cfg.BaseEndpoints.size(), mirrors.size());
  for (size_t i = 0; i < mirrors.size(); ++i) {
    SCOPED_TRACE(i);
    const models::BaseEndpoint& b = cfg.BaseEndpoints[i];
    EXPECT_EQ(b.ID, mirrors[i].first);
    EXPECT_EQ(b.Name, mirrors[i].second);
    // Only the scheme and the ending of an address are fixed here, so a mirror may move to another
    // host without a change to this test.
    EXPECT_TRUE(b.BaseURL.starts_with("https://")) << b.BaseURL;
    EXPECT_TRUE(b.BaseURL.ends_with("/updates")) << b.BaseURL;
    EXPECT_EQ(b.Settings.Priority, 10);
    EXPECT_EQ(b.Settings.Tier, 0);
    EXPECT_EQ(b.Settings.TimeoutMillis, 5000);
    // Absent is not the same as empty or false: the headers are null, and Enabled has no value at
    // all rather than a default of true or false.
    EXPECT_TRUE(b.Settings.Headers.IsNull());
    EXPECT_FALSE(b.Settings.Enabled.has_value());
    // Compares each address with those before it, so the five entries give 0+1+2+3+4 = 10 pairs,
    // each checked once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(b.BaseURL, cfg.BaseEndpoints[j].BaseURL);
  }

  const UIConfig& ui = cfg.UI;
  EXPECT_EQ(ui.WindowTitle, "Quellmarch Launcher Updater");
  EXPECT_EQ(ui.Heading, "Quellmarch Launcher Updater");
  EXPECT_EQ(ui.Subtitle, "Обновление и запуск лаунчера");
  EXPECT_EQ(ui.InitialStatus, "Подготовка обновления Quellmarch...");
  EXPECT_EQ(
      ui.LaunchFailureMessage,
      "Не удалось запустить лаунчер Quellmarch.\n\nПожалуйста, попробуйте снова. Если ошибка повторится, "
      "напишите в нашу техническую поддержку.");
  EXPECT_EQ(ui.LaunchExistingColor, "#42C97A");
  EXPECT_EQ(ui.CloseText, "Закрыть");
  EXPECT_EQ(ui.Status.CheckingUpdates, "Проверка обновлений Quellmarch...");
  EXPECT_EQ(ui.Status.PreparingJava, "Подготовка Java 8...");
  EXPECT_EQ(ui.Status.LaunchingLauncher, "Запуск лаунчера Quellmarch...");
  const std::vector<std::pair<std::string, std::string>> links = {
      {"Наш Telegram", "#229ED9"}, {"Наш Discord", "#5865F2"}, {"Тех. поддержка", "#B43AF2"}};
  // The order counts as well as the number: a link in the configuration file takes its missing
  // values from the default at the same position.
  ASSERT_EQ(ui.Links.size(), links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(ui.Links[i].Label, links[i].first);
    EXPECT_EQ(ui.Links[i].Color, links[i].second);
    EXPECT_TRUE(ui.Links[i].URL.starts_with("https://")) << ui.Links[i].URL;
  }
}

// Changes one result and then asks for another. If two calls shared their lists, the second would
// have no endpoints and a link labelled "changed", and one caller's edits would show up as
// another's defaults.
TEST(DefaultConfigTest, EveryCallGivesFreshLists) {
  Config first = DefaultConfig();
  first.BaseEndpoints.clear();
  first.UI.Links[0].Label = "changed";
  Config second = DefaultConfig();
  EXPECT_EQ(second.BaseEndpoints.size(), 5u);
  EXPECT_EQ(second.UI.Links[0].Label, "Наш Telegram");
}

// The fields hold different units, seconds for two of them and milliseconds for the third. Turning
// each result into nanoseconds checks the real length of time whatever duration type the accessor
// returns: 3 s gives 3,000,000,000 and 250 ms gives 250,000,000.
TEST(ConfigTest, TimeAccessorsConvertUnits) {
  Config cfg;
  cfg.GlobalTimeoutSeconds = 3;
  cfg.DownloadTimeoutSeconds = 4;
  cfg.RequestTimeoutMillis = 250;
  EXPECT_EQ(std::chrono::nanoseconds(cfg.GlobalTimeout()).count(), 3'000'000'000);
  EXPECT_EQ(std::chrono::nanoseconds(cfg.DownloadTimeout()).count(), 4'000'000'000);
  EXPECT_EQ(std::chrono::nanoseconds(cfg.RequestTimeout()).count(), 250'000'000);
}

// Loads text as the configuration file.
Config load(const std::string& text) {
  TempDir dir;
  write_file(dir.join("tovik-updater.json"), text);
  auto cfg = LoadConfig(dir.join("tovik-updater.json"));
  // An ASSERT cannot stand here, since it returns without a value and this function has to return
  // a Config. A failed load is recorded, and the caller goes on with the empty Config below, which
  // does not hold the defaults.
  EXPECT_THAT(cfg, IsOk());
  return cfg.value_or(Config{});
}

// Only what the file gives replaces a default. After decoding, values that are empty or out of
// range are put right, which most of the table is about.
TEST(LoadConfigTest, FileOverlaysDefaultsAndIsNormalized) {
  const std::string text = R"({"channel": "beta", "extra": 1})";
  Config cfg = load(text);
  EXPECT_EQ(cfg.Manifest.Channel, "beta");
  // The text is kept exactly as read, so the unknown key "extra" is still in it although no field
  // takes it.
  EXPECT_EQ(cfg.raw, text);
  EXPECT_EQ(cfg.BaseEndpoints.size(), 5u);
  EXPECT_EQ(cfg.GlobalTimeoutSeconds, 1800);
  EXPECT_EQ(cfg.UI.Heading, "Quellmarch Launcher Updater");
  EXPECT_EQ(cfg.UI.Links.size(), 3u);

  struct Case {
    const char* text;
    // A function for each case, because the cases look at different fields. An ASSERT inside one
    // leaves only that function, so the cases after it still run.
    std::function<void(const Config&)> check;
  };
  // For the timeouts, the size limit and parallel_downloads, zero or less counts as not set and
  // brings the default back: a global timeout of -5 becomes 1800. Parallel downloads also have an
  // upper limit, so 12 stays 12 but 1000 becomes 32. The size of 5000000000 does not fit in 32
  // bits and shows that the field is wider.
  const Case cases[] = {
      {R"({"channel": ""})", [](const Config& c) { EXPECT_EQ(c.Manifest.Channel, "stable"); }},
      {R"({"app_name": ""})", [](const Config& c) { EXPECT_EQ(c.AppName, "Quellmarch"); }},
      {R"({"global_timeout_seconds": 0})", [](const Config& c) { EXPECT_EQ(c.GlobalTimeoutSeconds, 1800); }},
      {R"({"global_timeout_seconds": -5})", [](const Config& c) { EXPECT_EQ(c.GlobalTimeoutSeconds, 1800); }},
      {R"({"global_timeout_seconds": 60})", [](const Config& c) { EXPECT_EQ(c.GlobalTimeoutSeconds, 60); }},
      {R"({"download_timeout_seconds": -1})",
       [](const Config& c) { EXPECT_EQ(c.DownloadTimeoutSeconds, 1800); }},
      {R"({"request_timeout_millis": 0})", [](const Config& c) { EXPECT_EQ(c.RequestTimeoutMillis, 5000); }},
      {R"({"max_document_bytes": -1})", [](const Config& c) { EXPECT_EQ(c.MaxDocumentBytes, 2097152); }},
      {R"({"max_document_bytes": 5000000000})",
       [](const Config& c) { EXPECT_EQ(c.MaxDocumentBytes, 5000000000); }},
      {R"({"parallel_downloads": 0})", [](const Config& c) { EXPECT_EQ(c.ParallelDownloads, 8); }},
      {R"({"parallel_downloads": -3})", [](const Config& c) { EXPECT_EQ(c.ParallelDownloads, 8); }},
      {R"({"parallel_downloads": 1})", [](const Config& c) { EXPECT_EQ(c.ParallelDownloads, 1); }},
      {R"({"parallel_downloads": 12})", [](const Config& c) { EXPECT_EQ(c.ParallelDownloads, 12); }},
      {R"({"parallel_downloads": 1000})", [](const Config& c) { EXPECT_EQ(c.ParallelDownloads, 32); }},
      // The stall keys stay absent (the downloader's defaults) unless given; 0 seconds is
      // kept, since it turns detection off.
      {R"({})",
       [](const Config& c) {
         EXPECT_FALSE(c.StallBytes);
         EXPECT_FALSE(c.StallSeconds);
       }},
      {R"({"stall_bytes": 4096, "stall_seconds": 5})",
       [](const Config& c) {
         // Comparing with a number also checks presence, since an absent value equals no number.
         EXPECT_EQ(c.StallBytes, 4096);
         EXPECT_EQ(c.StallSeconds, 5);
       }},
      {R"({"stall_seconds": 0})", [](const Config& c) { EXPECT_EQ(c.StallSeconds, 0); }},
      {R"({"stall_bytes": 0, "stall_seconds": -1})",
       [](const Config& c) {
         // Zero is treated differently for the two keys: 0 bytes is dropped like a negative
         // number, while 0 seconds is kept in the case before. For the seconds only a value below
         // zero is dropped.
         EXPECT_FALSE(c.StallBytes);
         EXPECT_FALSE(c.StallSeconds);
       }},
      {R"({"base_endpoints": [{"base_url": "https://m/u", "stall_bytes": 10, "stall_seconds": 0}]})",
       [](const Config& c) {
         // In the file the stall keys stand beside base_url, but they are stored in Settings. The
         // 0 seconds survive here too, as they do at the top level.
         ASSERT_EQ(c.BaseEndpoints.size(), 1u);
         EXPECT_EQ(c.BaseEndpoints[0].Settings.StallBytes, 10);
         EXPECT_EQ(c.BaseEndpoints[0].Settings.StallSeconds, 0);
       }},
      {R"({"data_dir": "/srv/q", "Sequence": 4})",
       [](const Config& c) {
         EXPECT_EQ(c.DataDir, "/srv/q");
         // The key is written "Sequence" and still reaches the field, so key names are matched
         // without regard to case.
         EXPECT_EQ(c.Manifest.Sequence, 4);
       }},
      {R"({"ui": {"heading": ""}})",
       [](const Config& c) { EXPECT_EQ(c.UI.Heading, "Quellmarch Launcher Updater"); }},
      {R"({"ui": {"heading": "H", "status": {"connecting": "C"}}})",
       [](const Config& c) {
         EXPECT_EQ(c.UI.Heading, "H");
         EXPECT_EQ(c.UI.Status.Connecting, "C");
         // The overlay goes down into nested objects: giving one status text leaves the others at
         // their defaults instead of emptying the whole group.
         EXPECT_EQ(c.UI.Status.PreparingJava, "Подготовка Java 8...");
       }},
      {R"({"ui": {"links": []}})",
       [](const Config& c) {
         // An empty list of links, or null as in the next case, brings the three defaults back.
         // Compare base_endpoints below, where an empty list stays empty.
         ASSERT_EQ(c.UI.Links.size(), 3u);
         EXPECT_EQ(c.UI.Links[2].Label, "Тех. поддержка");
       }},
      {R"({"ui": {"links": null}})",
       [](const Config& c) {
         ASSERT_EQ(c.UI.Links.size(), 3u);
         EXPECT_EQ(c.UI.Links[0].Label, "Наш Telegram");
       }},
      {R"({"ui": {"links": [{"label": "A", "url": "U"}]}})",
       [](const Config& c) {
         ASSERT_EQ(c.UI.Links.size(), 1u);
         EXPECT_EQ(c.UI.Links[0].Label, "A");
         EXPECT_EQ(c.UI.Links[0].URL, "U");
         // The file decides the length of the list, here one instead of three, but each entry is
         // laid over the default at its position. The missing color is therefore that of the first
         // default link.
         EXPECT_EQ(c.UI.Links[0].Color, "#229ED9");
       }},
      {R"({"ui": {"links": [{"label": "A"}, {"label": "B"}, {"label": "C"}, {"label": "D"}]}})",
       [](const Config& c) {
         ASSERT_EQ(c.UI.Links.size(), 4u);
         // Position alone decides: "C" is third and takes the color of the third default, although
         // its label has nothing to do with that link.
         EXPECT_EQ(c.UI.Links[2].Color, "#B43AF2");
         EXPECT_EQ(c.UI.Links[3].Color, "") << "a link beyond the defaults starts empty and is not filled";
       }},
      {R"({"base_endpoints": [{"base_url": "B"}]})",
       [](const Config& c) {
         ASSERT_EQ(c.BaseEndpoints.size(), 1u);
         const models::BaseEndpoint& b = c.BaseEndpoints[0];
         // The same rule holds for mirrors. An entry with only an address takes the id and name of
         // the default in its place, so "B" appears as quellmarch-primary. A file that lists its
         // own mirrors has to give an id and a name to avoid that.
         EXPECT_EQ(b.ID, "quellmarch-primary");
         EXPECT_EQ(b.Name, "Launcher 1");
         EXPECT_EQ(b.BaseURL, "B");
         EXPECT_EQ(b.Settings.Priority, 10);
         EXPECT_EQ(b.Settings.TimeoutMillis, 5000);
       }},
      {R"({"base_endpoints": []})",
       [](const Config& c) {
         EXPECT_TRUE(c.BaseEndpoints.empty());
         // An empty list is a choice and is kept as one, marked as present. That tells it apart
         // from null, which the next case expects to find as IsNull().
         EXPECT_TRUE(c.BaseEndpoints.present);
       }},
      {R"({"base_endpoints": null})", [](const Config& c) { EXPECT_TRUE(c.BaseEndpoints.IsNull()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case is loaded from its own file over fresh defaults, so nothing carries over from one
    // to the next.
    c.check(load(c.text));
  }
}

TEST(LoadConfigTest, Errors) {
  TempDir dir;
  const std::string missing = dir.join("missing.json");
  auto r = LoadConfig(missing);
  EXPECT_THAT(r, HasMessage("open " + missing + ": No such file or directory"));

  // A directory can be opened for reading and fails only at the read itself, so the message starts
  // with "read" where the missing file above gives "open".
  r = LoadConfig(dir.path());
  EXPECT_THAT(r, HasMessage("read " + dir.path() + ": Is a directory"));

  struct Case {
    const char* text;
    const char* error;
  };
  // The messages have the form of Go's encoding/json. The struct named is the one that holds the
  // field, while the path runs from the top without list positions, as in ui.links.label. The
  // number itself appears only where a number was allowed but this one does not fit: 1.5 is not
  // whole, and 2147483648 is one above the largest int32. PlainConfigError is tested on messages
  // of this form, so a change here touches it too.
  const Case cases[] = {
      {R"({"app_name": 5})",
       "json: cannot unmarshal number into Go struct field Config.app_name of type string"},
      {R"({"sequence": "1"})",
       "json: cannot unmarshal string into Go struct field Config.sequence of type int64"},
      {R"({"launcher": {"size": 1.5}})",
       "json: cannot unmarshal number 1.5 into Go struct field FileSpec.launcher.size of type int64"},
      {R"({"request_timeout_millis": 2147483648})",
       "json: cannot unmarshal number 2147483648 into Go struct field Config.request_timeout_millis of type "
       "int32"},
      {R"({"ui": {"links": [{"label": 1}]}})",
       "json: cannot unmarshal number into Go struct field UILink.ui.links.label of type string"},
      {R"({"ui": []})", "json: cannot unmarshal array into Go struct field Config.ui of type app.UIConfig"},
      {R"({"stall_seconds": "20"})",
       "json: cannot unmarshal string into Go struct field Config.stall_seconds of type int32"},
      {R"({"base_endpoints": [{"stall_bytes": 1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field BaseEndpoint.base_endpoints.stall_bytes of "
       "type "
       "int32"},
      {R"({"base_endpoints": {}})",
       "json: cannot unmarshal object into Go struct field Config.base_endpoints of type "
       "[]models.BaseEndpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.join("c.json"), c.text);
    r = LoadConfig(dir.join("c.json"));
    EXPECT_THAT(r, HasMessage(c.error));
  }

  // A complete object followed by more text is refused as a whole, so the channel in it is not
  // taken over. Only part of the message is compared, which leaves the position open.
  write_file(dir.join("c.json"), R"({"channel": "beta"} trailing)");
  r = LoadConfig(dir.join("c.json"));
  EXPECT_THAT(r, HasMessage(HasSubstr("syntax error")));
}

// Follows trusted_root along three ways: the local file sets it, EncodeConfig leaves it out, and
// DecodeConfigDocument passes over it. Together they keep the choice of keys with the local file
// and out of a mirror's reach.
TEST(LoadConfigTest, TrustedRootComesOnlyFromTheLocalFile) {
  testsupport::SigningKey a, b;
  // The numbers are version 2 and threshold 1, so one of the two keys is enough to meet the
  // threshold.
  const std::string root = testsupport::rootText(2, 1, {&a, &b});

  // The root is JSON itself and goes in without quotes; the first literal leaves the object open,
  // and the last one closes it.
  Config cfg = load(R"({"channel": "beta", "trusted_root": )" + root + "}");
  ASSERT_TRUE(cfg.TrustedRoot.has_value());
  EXPECT_EQ(cfg.TrustedRoot->Version, 2);
  EXPECT_EQ(cfg.TrustedRoot->Keys.size(), 2u);
  EXPECT_EQ(cfg.Manifest.Channel, "beta");
  EXPECT_EQ(EncodeConfig(cfg).find("trusted_root"), std::string::npos) << "never written back";

  EXPECT_FALSE(load(R"({"channel": "beta"})").TrustedRoot.has_value())
      << "this deployment has no built-in root";
  // Null counts the same as leaving the key out and is not an error.
  EXPECT_FALSE(load(R"({"trusted_root": null})").TrustedRoot.has_value());

  // A document from a mirror cannot bring one, whatever it holds there.
  auto doc =
      DecodeConfigDocument(R"({"schema": 1, "channel": "stable", "version": "v", "sequence": 1,)"
                           R"( "launcher": {"sha256": "aa"}, "runtimes": [{"id": "jre"}], "trusted_root": )" +
                           root + "}");
  ASSERT_THAT(doc, IsOk());
  EXPECT_FALSE(doc->TrustedRoot.has_value());
  // A 5 would be the wrong type for a root, yet the document is accepted: the key is not decoded
  // there at all. In the local file a wrong type is an error, as "[]" shows below.
  EXPECT_THAT(DecodeConfigDocument(R"({"schema": 1, "channel": "stable", "version": "v", "sequence": 1,)"
                                   R"( "launcher": {"sha256": "aa"}, "runtimes": [{}], "trusted_root": 5})"),
              IsOk());

  // A root that decodes but breaks a rule is reported with the prefix "trusted_root:", while a
  // wrong JSON type gets the decoder's usual message. The threshold has to lie between 1 and the
  // number of keys, so 3 with a single key fails, and versions start at 1.
  TempDir dir;
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {testsupport::rootText(1, 3, {&a}), "trusted_root: root threshold 3 is not between 1 and 1"},
           {R"({"type": "quellmarch-root", "version": 0, "threshold": 1, "keys": [)" + a.record() + "]}",
            "trusted_root: root version 0 is below 1"},
           {"[]", "json: cannot unmarshal array into Go struct field Config.trusted_root of type trust.Root"},
       }) {
    SCOPED_TRACE(text);
    write_file(dir.join("c.json"), R"({"trusted_root": )" + text + "}");
    EXPECT_THAT(LoadConfig(dir.join("c.json")), HasMessage(error));
  }
}

// Fixes the written text down to indentation and key order. Searching for neighbouring keys in one
// string proves that they follow each other directly, as launch, the end of the manifest part, and
// app_name do.
TEST(ConfigJsonTest, ManifestKeysStandAtTheTopFollowedByUpdaterKeys) {
  Config cfg = DefaultConfig();
  // A marker that must not turn up in the output: the text is built from the fields, not copied
  // from what was read.
  cfg.raw = "not written";
  const std::string text = EncodeConfig(cfg);
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": 0,\n  \"channel\": \"stable\",\n")) << text;
  size_t launch = text.find("\n  \"launch\": {},\n  \"app_name\": \"Quellmarch\",\n");
  EXPECT_NE(launch, std::string::npos) << text;
  EXPECT_NE(
      text.find(
          "\n  \"max_document_bytes\": 2097152,\n  \"parallel_downloads\": 8,\n  \"base_endpoints\": [\n"),
      std::string::npos);
  // The empty data_dir is left out, whereas schema is written even when it is 0 and launch even
  // when it is empty.
  EXPECT_EQ(text.find("data_dir"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n}")) << text;

  // Starts without the defaults, so every value that comes back must have been in the text.
  // Encoding it again has to give the same text, which shows that nothing was lost on the way.
  Config back;
  ASSERT_THAT(DecodeConfigOnto(text, back), IsOk());
  EXPECT_EQ(EncodeConfig(back), text);
  EXPECT_EQ(back.UI.FailureMessage, cfg.UI.FailureMessage);
}

// The program has to lie in MacOS directly below Contents; if either name is missing, there are no
// candidates. The order of the two results matters, because the search takes the first that
// exists.
TEST(ConfigSearchTest, AppBundleCandidates) {
  struct Case {
    const char* exe;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/opt/Q.app/Contents/MacOS/updater",
       {"/opt/Q.app/Contents/Resources/tovik-updater.json", "/opt/Q.app/Contents/Resources/config.json"}},
      {"/opt/Q/MacOS/updater", {}},
      {"/opt/Q/Contents/bin/updater", {}},
      {"/opt/q/updater", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(appBundleConfigCandidates(c.exe), c.want);
  }
}

// Only the configuration files are created, not the program: the search needs the directory in its
// path, not the program itself.
TEST(ConfigSearchTest, FirstExistingCandidateBesideTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created below the temp dir
    const char* exe;
    const char* want;  // relative to the temp dir, "" for none
  };
  // The place goes before the name: config.json in the bundle's Resources wins over
  // tovik-updater.json beside the program. Within one place tovik-updater.json comes first. It
  // wins even as a directory, which the first file list creates by putting a file x below it; the
  // search asks only whether the path exists.
  const Case cases[] = {
      {"nothing", {}, "bin/updater", ""},
      {"config.json only", {"bin/config.json"}, "bin/updater", "bin/config.json"},
      {"both", {"bin/config.json", "bin/tovik-updater.json"}, "bin/updater", "bin/tovik-updater.json"},
      {"a directory counts",
       {"bin/tovik-updater.json/x", "bin/config.json"},
       "bin/updater",
       "bin/tovik-updater.json"},
      {"bundle resources first",
       {"Contents/Resources/config.json", "Contents/MacOS/tovik-updater.json"},
       "Contents/MacOS/updater",
       "Contents/Resources/config.json"},
      {"bundle falls back beside the program",
       {"Contents/MacOS/config.json"},
       "Contents/MacOS/updater",
       "Contents/MacOS/config.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkdir(dir.join("bin").c_str(), 0755);
    for (const std::string& f : c.files) write_file(dir.join(f), "{}");
    auto found = findConfigBeside(dir.join(c.exe));
    ASSERT_THAT(found, IsOk());
    // Finding nothing is a success with an empty path, not an error, so a caller has to check for
    // the empty string.
    EXPECT_EQ(*found, std::string(c.want).empty() ? "" : dir.join(c.want));
  }
}

// An installed package's configuration comes after every candidate beside the program, and
// is the only one when the program's path is unknown.
TEST(ConfigSearchTest, SystemFileAfterTheCandidatesBesideTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created below the temp dir
    const char* exe;                 // "" for a program whose path is unknown
    const char* want;                // relative to the temp dir, "" for none
  };
  // Even the second name beside the program goes before the system file. In the last case
  // bin/config.json exists but is passed over, since without the program's path there is no place
  // to look beside.
  const Case cases[] = {
      {"nothing", {}, "bin/updater", ""},
      {"system file only", {"etc/tovik-updater.json"}, "bin/updater", "etc/tovik-updater.json"},
      {"beside first", {"etc/tovik-updater.json", "bin/config.json"}, "bin/updater", "bin/config.json"},
      {"bundle first",
       {"etc/tovik-updater.json", "Contents/Resources/config.json"},
       "Contents/MacOS/updater",
       "Contents/Resources/config.json"},
      {"program path unknown", {"etc/tovik-updater.json", "bin/config.json"}, "", "etc/tovik-updater.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkdir(dir.join("bin").c_str(), 0755);
    for (const std::string& f : c.files) write_file(dir.join(f), "{}");
    // The empty path is handed on as it is, because it is what tells findConfig that the program's
    // path is unknown.
    const std::string exe = std::string(c.exe).empty() ? "" : dir.join(c.exe);
    // The system file is a parameter, so the test can place it in the temporary directory and does
    // not depend on the machine it runs on.
    auto found = findConfig(exe, dir.join("etc/tovik-updater.json"));
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, std::string(c.want).empty() ? "" : dir.join(c.want));
  }
}

TEST(ConfigSearchTest, StatusFailureOtherThanMissingIsTheError) {
  TempDir dir;
  write_file(dir.join("file"), "x");
  // The program's "directory" is a file: the first candidate's status fails with ENOTDIR.
  auto found = findConfigBeside(dir.join("file/updater"));
  // The message names tovik-updater.json, the first candidate, so the search ended there and did
  // not go on to config.json.
  EXPECT_THAT(found, HasMessage("stat " + dir.join("file/tovik-updater.json") + ": Not a directory"));
}

TEST(ConfigSearchTest, StatusFailureOfAnEarlierCandidateEndsTheSearch) {
  TempDir dir;
  // A bundle whose Resources is a link to itself: the first candidate's status fails with
  // ELOOP, and the existing candidate beside the program is not reached.
  write_file(dir.join("Contents/MacOS/config.json"), "{}");
  // The target is relative to the link's own directory, so Contents/Resources leads back to
  // itself. The write above has to come first, since it creates Contents.
  ASSERT_EQ(::symlink("Resources", dir.join("Contents/Resources").c_str()), 0);
  auto found = findConfigBeside(dir.join("Contents/MacOS/updater"));
  EXPECT_THAT(found, HasMessage("stat " + dir.join("Contents/Resources/tovik-updater.json") +
                                ": Too many levels of symbolic links"));
  // The error keeps its system code beside the text, so a caller can test for the cause without
  // comparing messages.
  EXPECT_THAT(found, ErrorIs(std::errc::too_many_symbolic_link_levels));
}

}  // namespace
}  // namespace config
