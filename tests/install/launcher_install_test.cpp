// Installing launcher version directories: reuse of intact ones, download and staging of jars
// and archives, launch-file checks, and the swap with its backup.
#include "install/launcher_install.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "models/json.h"
#include "support/archives.h"
#include "support/digest.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/recording_reporter.h"
#include "support/tempdir.h"

namespace install {
namespace {

using testsupport::exists;
using testsupport::HttpServer;
using testsupport::read_file;
using testsupport::RecordingReporter;
using testsupport::TempDir;
using testsupport::write_file;

using ::testing::HasSubstr;
using testsupport::ErrorIs;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::sha256Hex;

// Served as the payload and checked by size and SHA-256 only, so it needn't be a readable jar.
const std::string kJar = "PK-launcher-jar-contents";

// Gives a test its own data directory, HTTP server and client. Tests that loop over cases switch
// layout to a fresh root for each case but keep the server, which is why they compare request
// counts with an earlier reading.
class LauncherInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout = paths::NewLayout(dir.join("data"));
    ASSERT_THAT(layout.Ensure(), IsOk());
  }

  // A document whose launcher payload is served at /files/<name>.
  models::Manifest document(const std::string& payload, const std::string& name = "launcher.jar") {
    server.serve("/files/" + name, payload);
    models::Manifest m;
    // Sequence 42 and version 1.4.2 produce the directory name that the helpers below use as their
    // default, so these values have to change together.
    m.Schema = 1;
    m.Channel = "stable";
    m.Version = "1.4.2";
    m.Sequence = 42;
    m.Launcher.Name = name;
    // Size and hash come from the bytes actually served, so the download passes its verification
    // unless a test interferes.
    m.Launcher.Size = static_cast<int64_t>(payload.size());
    m.Launcher.SHA256 = sha256Hex(payload);
    models::Endpoint endpoint;
    endpoint.ID = "mirror";
    endpoint.URL = server.url("/files/" + name);
    m.Launcher.URLs = {endpoint};
    return m;
  }

  base::Result<std::string> ensure(const models::Manifest& m, const std::vector<std::string>& texts = {}) {
    return EnsureLauncher(base::Context::Background(), logger.logger, client, layout, m, texts);
  }

  // The default is the sequence padded to twelve digits, a dash and the version.
  std::string versionDir(const std::string& name = "000000000042-1.4.2") const {
    return layout.VersionsDir + "/" + name;
  }
  std::string backupDir(const std::string& name = "000000000042-1.4.2") const {
    return layout.BackupDir + "/launcher-" + name;
  }

  // The scratch directories exist only during a call.
  void expectNoScratch(const std::string& name = "000000000042-1.4.2") const {
    EXPECT_FALSE(exists(layout.TmpDir + "/launcher-download"));
    EXPECT_FALSE(exists(layout.TmpDir + "/launcher-staging/" + name));
  }

  TempDir dir;
  paths::Layout layout;
  HttpServer server;
  base::CapturingLogger logger;
  // Must stay declared before client, whose initialiser uses it: members are initialised in
  // declaration order.
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  downloader::Client client =
      downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(30), reporter);
};

// The first call downloads and installs, the second finds the directory intact. The request count
// staying at 1 is the proof that nothing was fetched again.
TEST_F(LauncherInstallTest, InstallsJarThenReusesIntactDirectory) {
  const models::Manifest m = document(kJar);

  auto first = ensure(m);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(*first, versionDir());
  EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), kJar);
  // The manifest is stored beside the payload in exactly its encoded form.
  EXPECT_EQ(read_file(versionDir() + "/manifest.json"), models::Encode(m));
  EXPECT_NE(logger.text->find("installing launcher 1.4.2 sequence 42\n"), std::string::npos) << *logger.text;
  EXPECT_EQ(server.requests("/files/launcher.jar"), 1);
  expectNoScratch();

  auto second = ensure(m);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*second, *first);
  EXPECT_NE(logger.text->find("launcher version already installed: " + versionDir() + "\n"),
            std::string::npos)
      << *logger.text;
  EXPECT_EQ(server.totalRequests(), 1);
  EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), kJar);
}

// An installed jar is compared by content and not just by presence. The case of equal size can be
// noticed only through the hash.
TEST_F(LauncherInstallTest, AlteredJarIsInstalledAgain) {
  struct Case {
    const char* name;
    std::string altered;
  };
  const Case cases[] = {
      {"same size, other content", std::string(kJar.size(), 'x')},
      {"other size", kJar + "!"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    layout = paths::NewLayout(root.join("data"));
    ASSERT_THAT(layout.Ensure(), IsOk());
    const models::Manifest m = document(kJar);
    ASSERT_THAT(ensure(m), IsOk());
    // Earlier cases have already made requests to the same server, so only the difference counts.
    const int before = server.totalRequests();
    write_file(versionDir() + "/launcher.jar", c.altered);
    // A file the payload doesn't contain shows whether the directory is replaced as a whole or
    // just repaired.
    write_file(versionDir() + "/stray.txt", "from the altered directory");

    auto result = ensure(m);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(*result, versionDir());
    EXPECT_EQ(server.totalRequests(), before + 1);
    EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), kJar);
    // The whole directory was replaced, and its backup is gone once the swap succeeded.
    EXPECT_FALSE(exists(versionDir() + "/stray.txt"));
    EXPECT_FALSE(exists(backupDir()));
    expectNoScratch();
  }
}

// The manifest's size and hash describe the zip, not the files unpacked from it, so an installed
// archive can't be checked against them. Reuse depends on the launch files being there.
TEST_F(LauncherInstallTest, ArchivedLauncherIsJudgedByItsLaunchFiles) {
  const std::string zip = testsupport::archiveOf(testsupport::ArchiveFormat::Zip,
                                                 {{"launcher.jar", kJar}, {"lib/extra.jar", "extra"}});
  models::Manifest m = document(zip, "launcher.zip");
  m.LauncherArchiveType = "zip";
  m.Launch.Jar = "launcher.jar";

  auto first = ensure(m);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), kJar);
  EXPECT_EQ(read_file(versionDir() + "/lib/extra.jar"), "extra");
  // Only the unpacked files are installed; the archive itself stays out of the version directory.
  EXPECT_FALSE(exists(versionDir() + "/launcher.zip"));
  EXPECT_EQ(read_file(versionDir() + "/manifest.json"), models::Encode(m));

  // Changed files are not noticed: only the presence of the jar counts.
  write_file(versionDir() + "/launcher.jar", "changed");
  write_file(versionDir() + "/lib/extra.jar", "changed too");
  auto second = ensure(m);
  ASSERT_THAT(second, IsOk());
  // Still one request: the altered jar was accepted and left as it was.
  EXPECT_EQ(server.totalRequests(), 1);
  EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), "changed");

  // A missing jar is.
  ASSERT_EQ(::unlink((versionDir() + "/launcher.jar").c_str()), 0);
  // Reinstalling unpacks the whole archive again, so the altered extra.jar gets its original
  // content back together with the missing jar.
  auto third = ensure(m);
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(server.totalRequests(), 2);
  EXPECT_EQ(read_file(versionDir() + "/launcher.jar"), kJar);
  EXPECT_EQ(read_file(versionDir() + "/lib/extra.jar"), "extra");
  expectNoScratch();
}

TEST_F(LauncherInstallTest, JarNameMayNameASubdirectory) {
  models::Manifest m = document(kJar);
  // The launch jar's path decides where the payload is placed and takes precedence over the
  // payload's own name, launcher.jar.
  m.Launch.Jar = "bin/launcher.jar";

  auto result = ensure(m);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(read_file(versionDir() + "/bin/launcher.jar"), kJar);
  EXPECT_FALSE(exists(versionDir() + "/launcher.jar"));

  ASSERT_THAT(ensure(m), IsOk());
  // The reuse check has to look in the same subdirectory, or this second call would download
  // again.
  EXPECT_EQ(server.totalRequests(), 1);
}

TEST_F(LauncherInstallTest, ClasspathLaunchInstallsAndIsReused) {
  models::Manifest m = document(kJar, "app.jar");
  m.Launch.Type = "classpath";
  m.Launch.MainClass = "net.example.Main";
  m.Launch.Classpath = {"lib/*", "app.jar"};

  auto first = ensure(m);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(read_file(versionDir() + "/app.jar"), kJar);
  ASSERT_THAT(ensure(m), IsOk());
  EXPECT_EQ(server.totalRequests(), 1);
}

// Failures after the download commit nothing: no version directory appears, and an existing
// one of the same name stays exactly as it was.
TEST_F(LauncherInstallTest, FailuresCommitNothing) {
  struct Case {
    const char* name;
    // Applied to an otherwise valid document, so the expected error can come only from this one
    // change.
    void (*edit)(models::Manifest&);
    std::string error;
  };
  const Case cases[] = {
      {"jar outside the directory", [](models::Manifest& m) { m.Launch.Jar = "../launcher.jar"; },
       "path traversal is not allowed"},
      {"class-path launch without main class",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.Classpath = {"launcher.jar"};
       },
       "launch main_class is required"},
      {"class-path launch without class path",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.MainClass = "net.example.Main";
       },
       "launch classpath is required"},
      {"archive type in capitals", [](models::Manifest& m) { m.LauncherArchiveType = "ZIP"; },
       "unsupported archive type \"ZIP\""},
      {"a launch type that cannot be started", [](models::Manifest& m) { m.Launch.Type = "module"; },
       "unsupported launch type \"module\""},
      {"a working directory outside the launcher directory",
       [](models::Manifest& m) { m.Launch.WorkingDir = "../../elsewhere"; },
       "working_dir \"../../elsewhere\": path traversal is not allowed"},
  };
  // Runs the cases twice, without and with a directory already at the target path.
  for (const bool existing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, existing directory: {}", c.name, existing));
      TempDir root;
      layout = paths::NewLayout(root.join("data"));
      ASSERT_THAT(layout.Ensure(), IsOk());
      models::Manifest m = document(kJar);
      c.edit(m);
      // The directory holds neither jar nor manifest, so it isn't taken for an intact install and
      // the call goes on to download.
      if (existing) write_file(versionDir() + "/old.txt", "old");
      const int before = server.totalRequests();

      auto result = ensure(m);
      EXPECT_THAT(result, HasMessage(c.error));
      EXPECT_EQ(server.totalRequests(), before + 1);  // it failed after the download
      if (existing) {
        EXPECT_EQ(read_file(versionDir() + "/old.txt"), "old");
        // None of the new files may have reached the old directory, not even a part of them.
        EXPECT_FALSE(exists(versionDir() + "/manifest.json"));
        EXPECT_FALSE(exists(versionDir() + "/launcher.jar"));
      } else {
        EXPECT_FALSE(exists(versionDir()));
      }
      EXPECT_FALSE(exists(backupDir()));
      // This is where "../launcher.jar" would land if it were resolved from the staging directory
      // of the version, one level above it.
      EXPECT_FALSE(exists(layout.TmpDir + "/launcher-staging/launcher.jar"));
      expectNoScratch();
    }
  }
}

TEST_F(LauncherInstallTest, MissingClasspathEntryInPayloadIsReported) {
  models::Manifest m = document(kJar, "app.jar");
  m.Launch.Type = "classpath";
  m.Launch.MainClass = "net.example.Main";
  // The first entry is satisfied by the payload and the second is not, so the check has to go
  // through the list beyond its first entry.
  m.Launch.Classpath = {"app.jar", "lib/missing.jar"};

  auto result = ensure(m);
  // The path in the message lies in the staging directory, which shows that the launch files are
  // checked before the swap into place.
  EXPECT_THAT(result,
              HasMessage("stat " + layout.TmpDir +
                         "/launcher-staging/000000000042-1.4.2/lib/missing.jar: No such file or directory"));
  // The system error stays available beneath the text, so callers can test for its kind without
  // parsing the message.
  EXPECT_THAT(result, ErrorIs(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(exists(versionDir()));
  expectNoScratch();
}

TEST_F(LauncherInstallTest, DownloadFailureLeavesVersionsUntouched) {
  models::Manifest m = document(kJar);
  // The manifest still names this URL, so the request is made and answered with 404. Only that
  // part of the message is compared.
  server.remove("/files/launcher.jar");

  auto result = ensure(m);
  EXPECT_THAT(result, HasMessage(HasSubstr("HTTP 404")));
  EXPECT_FALSE(exists(versionDir()));
  expectNoScratch();
}

TEST_F(LauncherInstallTest, VersionDirectoryIsNamedBySequenceAndVersion) {
  models::Manifest m = document(kJar);
  m.Sequence = 7;
  // The space and the plus sign each become an underscore in the directory name, giving
  // 2.0_beta_1, while the log line keeps the version as written.
  m.Version = "2.0 beta+1";

  auto result = ensure(m);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(*result, versionDir("000000000007-2.0_beta_1"));
  EXPECT_EQ(read_file(*result + "/launcher.jar"), kJar);
  EXPECT_NE(logger.text->find("installing launcher 2.0 beta+1 sequence 7\n"), std::string::npos)
      << *logger.text;
  expectNoScratch("000000000007-2.0_beta_1");
}

// Only the first text matters. When it is absent or empty the default is shown, and a second text
// isn't used in its place.
TEST_F(LauncherInstallTest, DownloadShowsStatusText) {
  struct Case {
    std::vector<std::string> texts;
    std::string shown;
  };
  const Case cases[] = {
      {{}, "Загрузка лаунчера..."},
      {{""}, "Загрузка лаунчера..."},
      {{"", "second"}, "Загрузка лаунчера..."},
      {{"Fetching the launcher", "second"}, "Fetching the launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir root;
    layout = paths::NewLayout(root.join("data"));
    ASSERT_THAT(layout.Ensure(), IsOk());
    // A new reporter starts with no recorded texts, and the client has to be rebuilt with it
    // because the old client reports to the previous one.
    reporter = std::make_shared<RecordingReporter>();
    client = downloader::NewWithTimeouts(std::chrono::seconds(5), std::chrono::seconds(30), reporter);

    ASSERT_THAT(ensure(document(kJar), c.texts), IsOk());
    const auto texts = reporter->texts();
    // Guards the call to front(), which is undefined on an empty list.
    ASSERT_FALSE(texts.empty());
    // Only the beginning is compared: the status line and the file counter below it, with whatever
    // progress details follow left open.
    EXPECT_TRUE(texts.front().starts_with(c.shown + "\nФайлы: 1/1")) << texts.front();
  }
}

// Letters, digits, dots, dashes and underscores are kept in these names. A run of other characters
// becomes one underscore, so the six Cyrillic letters and the space before the 2 shrink to a
// single one. In "a/../b" both slashes go, which leaves no path separator. Twelve is a minimum
// width: a sequence of 13 digits isn't cut, and a minus sign takes one of the twelve places.
TEST(VersionDirNameTest, Names) {
  struct Case {
    int64_t sequence;
    std::string version;
    std::string name;
  };
  const Case cases[] = {
      {42, "1.4.2", "000000000042-1.4.2"},
      {7, "2.0 beta+1", "000000000007-2.0_beta_1"},
      {0, "", "000000000000-"},
      {1, "a/../b", "000000000001-a_.._b"},
      {3, "Rel_1-rc.2", "000000000003-Rel_1-rc.2"},
      {5, "версия 2", "000000000005-_2"},
      {1234567890123, "x", "1234567890123-x"},
      {-5, "v", "-00000000005-v"},
      {INT64_MAX, "v", "9223372036854775807-v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Manifest m;
    m.Sequence = c.sequence;
    m.Version = c.version;
    EXPECT_EQ(versionDirName(m), c.name);
  }
}

// The size is compared first, so a jar with two extra bytes reports 16 against 14 and not a hash
// mismatch. A manifest size of 0 means unknown and skips that comparison.
TEST(ValidateInstalledLauncherTest, Cases) {
  const std::string jar = "launcher bytes";
  struct Case {
    const char* name;
    std::string onDisk;
    int64_t size;
    std::string archiveType;
    std::string error;  // empty: accepted
  };
  // As long as the real jar, so the size check passes and only the hash can tell them apart. With
  // an archive type of "zip" the same bytes are accepted, because the hash then belongs to the
  // archive.
  const std::string other(jar.size(), '#');
  const Case cases[] = {
      {"intact", jar, static_cast<int64_t>(jar.size()), "", ""},
      {"intact, type none", jar, static_cast<int64_t>(jar.size()), "none", ""},
      {"size unknown", jar, 0, "", ""},
      {"other size", jar + "++", static_cast<int64_t>(jar.size()), "", "size mismatch: got 16, want 14"},
      {"same size, other bytes", other, static_cast<int64_t>(jar.size()), "",
       "sha256 mismatch: got " + sha256Hex(other) + ", want " + sha256Hex(jar)},
      {"archived launcher is not hashed", other, static_cast<int64_t>(jar.size()), "zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    write_file(root.join("launcher.jar"), c.onDisk);
    // Neither the launcher's name nor a launch jar is set, so the check falls back to
    // launcher.jar, the name written above.
    models::Manifest m;
    m.Launcher.Size = c.size;
    m.Launcher.SHA256 = sha256Hex(jar);
    m.LauncherArchiveType = c.archiveType;
    auto result = validateInstalledLauncher(root.path(), m);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
  }

  // An archive type lifts the content check but not the need for the jar to exist: an empty
  // directory is still refused.
  TempDir empty;
  models::Manifest m;
  m.LauncherArchiveType = "zip";
  auto missing = validateInstalledLauncher(empty.path(), m);
  EXPECT_THAT(missing, HasMessage("stat " + empty.path() + "/launcher.jar: No such file or directory"));
}

}  // namespace
}  // namespace install
