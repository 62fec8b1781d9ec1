/*
 * Starts a fake java through Start and compares what the script recorded (arguments, directory,
 * environment, session) and what reached the log with what the options asked for. The fixture
 * supplies options that work as they are, and a test changes just the part it is about. Records
 * may be read only after Wait, when the script has finished writing them. They stay in the
 * directory between starts, so a test that expects no start must not have made one before.
 */
#include "launcher/launcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <regex>

#include "base/strings.h"
#include "launcher/fake_java.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace launcher {
namespace {

using testsupport::ErrorIs;
using testsupport::FakeJava;
using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;

// The script records its directory with pwd -P, which resolves symbolic links, so the expected
// path must be resolved as well. A path that cannot be resolved is returned unchanged.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Every file the test process itself holds open.
std::vector<std::string> openFiles() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not end the text with a zero byte, so the length it returns is used to build
    // the string. The entries . and .. are no links, fail here and are skipped.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) out.emplace_back(target, static_cast<size_t>(n));
  }
  ::closedir(d);
  return out;
}

// Parts left out stay empty, so a jar case needs two arguments, while a case with a working
// directory has to pass empty values for the parts before it.
models::LaunchSpec launchSpec(std::string type, std::string jar, std::string mainClass = "",
                              std::vector<std::string> classpath = {}, std::string workingDir = "") {
  models::LaunchSpec spec;
  spec.Type = std::move(type);
  spec.Jar = std::move(jar);
  spec.MainClass = std::move(mainClass);
  spec.Classpath = std::move(classpath);
  spec.WorkingDir = std::move(workingDir);
  return spec;
}

class LauncherStartTest : public ::testing::Test {
 protected:
  LauncherStartTest() {
    // With no extra behaviour the script ends after moving its argument record into place, so its
    // exit status is 0 if that worked.
    java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"), "");
    std::filesystem::create_directories(versionDir());
  }

  std::string launcherDir() const { return dir.join("launcher"); }
  std::string versionDir() const { return dir.join("launcher/versions/7-1.0"); }

  // The manifest is left at its defaults and no jar is created: the fake java never opens one, and
  // Start does not look for it.
  StartOptions options() const {
    StartOptions o;
    o.JavaPath = java.path;
    o.VersionDir = versionDir();
    o.LauncherDir = launcherDir();
    o.LogsDir = dir.join("logs");
    o.LogPath = dir.join("logs/launcher.log");
    return o;
  }

  // The script is replaced at the same path with the same record directory, so options made
  // earlier still fit.
  void useBehaviour(const std::string& behaviour) {
    java = testsupport::writeFakeJava(dir.join("rt"), dir.join("rec"), behaviour);
  }

  // Starts and waits for the fake java to finish.
  base::Result<base::ExitStatus> run(const StartOptions& o) {
    auto process = Start(o);
    // A failed start is passed on as it is, so callers see one result for both starting and
    // waiting.
    if (!process) return base::Fail(process.error());
    return process->Wait();
  }

  TempDir dir;
  FakeJava java;
};

TEST_F(LauncherStartTest, PassesArgumentsInDocumentOrderWithoutSplittingOrDropping) {
  struct Case {
    std::string name;
    models::LaunchSpec launch;
    std::vector<std::string> launchPart;  // between the Java options and the launcher arguments
  };
  const std::string v = versionDir();
  // Relative entries are placed under the version directory and joined with a colon. The wildcard
  // is handed to java unexpanded.
  std::vector<Case> cases = {
      {"jar", launchSpec("jar", "launcher.jar"), {"-jar", v + "/launcher.jar"}},
      {"empty type launches the jar", launchSpec("", "bin/launcher.jar"), {"-jar", v + "/bin/launcher.jar"}},
      {"classpath",
       launchSpec("classpath", "", "app.Main", {"lib/a.jar", "lib/*"}),
       {"-cp", v + "/lib/a.jar:" + v + "/lib/*", "app.Main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOptions o = options();
    // Empty strings and values with spaces are mixed in on purpose: "-Dx=1 -Dy=2" must arrive as
    // one argument and "" must not vanish.
    o.Manifest.JVMArgs = {"-Xmx1G", ""};
    o.Manifest.AppArgs = {"--a"};
    o.Manifest.Launch = c.launch;
    o.Manifest.Launch.JVMArgs = {"-Dx=1 -Dy=2"};
    o.Manifest.Launch.AppArgs = {"--b", ""};
    o.ExtraArgs = {"--c", "two words"};

    auto status = run(o);
    ASSERT_THAT(status, IsOk());
    EXPECT_TRUE(status->Success());

    // The manifest's own options come before those of its launch section on both sides of the
    // launch part, and ExtraArgs come last.
    std::vector<std::string> want = {"-Xmx1G", "", "-Dx=1 -Dy=2"};
    want.insert(want.end(), c.launchPart.begin(), c.launchPart.end());
    want.insert(want.end(), {"--a", "--b", "", "--c", "two words"});
    EXPECT_EQ(java.args(), want);
  }
}

TEST_F(LauncherStartTest, RefusesLaunchesThatCannotBeBuiltAndStartsNothing) {
  struct Case {
    models::LaunchSpec launch;
    std::string want;
  };
  // Types match exactly, so "Jar" is refused, and a newline in the type is escaped in the message.
  // In the class path with two bad entries the first one, /etc/b.jar, decides the error.
  std::vector<Case> cases = {
      {launchSpec("Jar", "launcher.jar"), "unsupported launch type \"Jar\""},
      {launchSpec("war\n", "launcher.jar"), "unsupported launch type \"war\\n\""},
      {launchSpec("classpath", "", "", {"a.jar"}), "main_class is required for classpath launch"},
      {launchSpec("classpath", "", "app.Main"), "classpath is empty"},
      {launchSpec("jar", "../launcher.jar"), "path traversal is not allowed"},
      {launchSpec("classpath", "", "app.Main", {"a.jar", "/etc/b.jar", "../c.jar"}),
       "absolute path is not allowed"},
      {launchSpec("jar", "launcher.jar", "", {}, "../game"), "path traversal is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    StartOptions o = options();
    o.Manifest.Launch = c.launch;
    auto process = Start(o);
    EXPECT_THAT(process, HasMessage(c.want));
  }
  // A java started by mistake would run on its own, so it gets 100 ms to leave its record before
  // the check.
  usleep(100 * 1000);
  EXPECT_FALSE(java.started());
  // The refusal comes before the log is opened, so not even an empty file is left.
  EXPECT_FALSE(testsupport::exists(options().LogPath));
}

TEST_F(LauncherStartTest, RunsInTheResolvedWorkingDirectory) {
  ::mkdir(dir.join("launcher/game").c_str(), 0755);
  ::mkdir(dir.join("srv").c_str(), 0755);
  struct Case {
    std::string workingDir;
    std::string launcherDir;
    std::string want;
  };
  // Relative directories are resolved against the launcher directory and cleaned, so game/../game/
  // becomes game. An absolute one replaces the base.
  std::vector<Case> cases = {
      {"", launcherDir(), launcherDir()},
      {".", launcherDir(), launcherDir()},
      {"./", launcherDir(), launcherDir()},
      {"game", launcherDir(), launcherDir() + "/game"},
      {"game/../game/", launcherDir(), launcherDir() + "/game"},
      {dir.join("srv"), launcherDir(), dir.join("srv")},
      // Without a launcher directory the parent of the version directory is the base.
      {"", "", dir.join("launcher/versions")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("working dir \"" + c.workingDir + "\", base \"" + c.launcherDir + "\"");
    StartOptions o = options();
    o.LauncherDir = c.launcherDir;
    o.Manifest.Launch.WorkingDir = c.workingDir;
    auto status = run(o);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(java.record("cwd"), realPath(c.want) + "\n");
  }
}

TEST_F(LauncherStartTest, GivesJavaTheUpdaterEnvironmentWithItsRuntimeFirst) {
  ::setenv("QM_LAUNCH_PROBE", "kept as is", 1);
  // The probe variable is removed right after the run, before an assertion can leave the test
  // early.
  auto status = run(options());
  ::unsetenv("QM_LAUNCH_PROBE");
  ASSERT_THAT(status, IsOk());
  std::string env = java.record("env");
  const char* path = ::getenv("PATH");
  ASSERT_NE(path, nullptr);
  // The newlines on both sides make this match whole lines, so a name that merely ends in PATH
  // cannot satisfy it.
  EXPECT_TRUE(base::Contains(env, "\nPATH=" + java.home + "/bin:" + path + "\n")) << env;
  EXPECT_TRUE(base::Contains(env, "\nJAVA_HOME=" + java.home + "\n")) << env;
  EXPECT_TRUE(base::Contains(env, "\nQM_LAUNCH_PROBE=kept as is\n")) << env;
}

// For /opt/rt/jre/bin/java the search path gains /opt/rt/jre/bin, and JAVA_HOME becomes the
// directory above, /opt/rt/jre.
TEST(JavaEnvTest, PutsTheRuntimeFirstAndKeepsEverythingElseInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::vector<std::string> want;
  };
  const std::string java = "/opt/rt/jre/bin/java";
  // Names are compared whole and without regard to case: Path and java_home are replaced where
  // they stand under upper-case names, while MYPATH and PATHEXT stay. An empty path= still gets
  // the colon after the runtime; a path that was absent is added without one.
  std::vector<Case> cases = {
      {"path and no java home",
       {"HOME=/h", "PATH=/usr/bin:/bin", "LANG=C"},
       {"HOME=/h", "PATH=/opt/rt/jre/bin:/usr/bin:/bin", "LANG=C", "JAVA_HOME=/opt/rt/jre"}},
      {"mixed-case path and an old java home replaced in place",
       {"Path=/x", "A=1", "JAVA_HOME=/old", "B=2"},
       {"PATH=/opt/rt/jre/bin:/x", "A=1", "JAVA_HOME=/opt/rt/jre", "B=2"}},
      {"neither: path appended, then java home",
       {"A=1", "B=2"},
       {"A=1", "B=2", "PATH=/opt/rt/jre/bin", "JAVA_HOME=/opt/rt/jre"}},
      {"look-alike names untouched",
       {"MYPATH=/y", "PATHEXT=.x", "java_home=/old", "path=", "JAVA_HOME_X=1"},
       {"MYPATH=/y", "PATHEXT=.x", "JAVA_HOME=/opt/rt/jre", "PATH=/opt/rt/jre/bin:", "JAVA_HOME_X=1"}},
      {"value with an equals sign", {"PATH=/a=b"}, {"PATH=/opt/rt/jre/bin:/a=b", "JAVA_HOME=/opt/rt/jre"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(javaEnv(c.env, java), c.want);
  }
}

TEST_F(LauncherStartTest, SendsOutputToTheLogAndKeepsNoHandleOfIt) {
  useBehaviour("echo out; echo err >&2");
  StartOptions o = options();
  // The earlier line must survive, which proves that the log is appended to and not truncated.
  testsupport::write_file(o.LogPath, "earlier start\n");

  auto process = Start(o);
  ASSERT_THAT(process, IsOk());
  // Checked before Wait, so the updater's own handle must already be closed when Start returns,
  // whether or not java is still writing.
  for (const std::string& f : openFiles()) EXPECT_NE(f, o.LogPath);
  ASSERT_THAT(process->Wait(), IsOk());
  EXPECT_EQ(testsupport::read_file(o.LogPath), "earlier start\nout\nerr\n");

  // Neither after a failed start.
  o.JavaPath = dir.join("rt/bin/missing");
  // The log is opened before java is run, so a failed start has a handle to give back as well.
  ASSERT_FALSE(Start(o).has_value());
  for (const std::string& f : openFiles()) EXPECT_NE(f, o.LogPath);
}

TEST_F(LauncherStartTest, NamesTheLogAfterTheLocalTimeWhenNoneIsGiven) {
  useBehaviour("echo hello");
  StartOptions o = options();
  // Neither new nor logs exists yet, so Start has to create both levels.
  o.LogsDir = dir.join("new/logs");
  // An empty LogPath makes Start choose a name inside LogsDir.
  o.LogPath.clear();
  auto status = run(o);
  ASSERT_THAT(status, IsOk());

  std::vector<std::string> names;
  DIR* d = ::opendir(o.LogsDir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  ::closedir(d);
  ASSERT_EQ(names.size(), 1u);
  // This name has seconds but no milliseconds, unlike the log that StartLauncher names.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(launcher-\d{8}-\d{6}\.log)"))) << names[0];
  EXPECT_EQ(testsupport::read_file(o.LogsDir + "/" + names[0]), "hello\n");
}

TEST_F(LauncherStartTest, StartsJavaInASessionOfItsOwn) {
  auto process = Start(options());
  ASSERT_THAT(process, IsOk());
  pid_t pid = process->Pid();
  ASSERT_THAT(process->Wait(), IsOk());
  std::string sid = java.record("sid");
  // The script's session id equals its pid, so it leads its own session. The next check rules out
  // the test's session.
  EXPECT_EQ(sid, std::to_string(pid) + "\n");
  EXPECT_NE(sid, std::to_string(::getsid(0)) + "\n");
}

TEST_F(LauncherStartTest, LooksUpAJavaNameOnTheUpdaterSearchPath) {
  std::string oldPath = ::getenv("PATH");
  ::setenv("PATH", (java.home + "/bin:" + oldPath).c_str(), 1);
  StartOptions o = options();
  // A name without a slash is looked up on PATH instead of being taken as a file.
  o.JavaPath = "java";
  auto status = run(o);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(java.started());
}

TEST_F(LauncherStartTest, ReturnsStartAndFileErrorsUnwrapped) {
  // Mode 0644 leaves the script without execute permission, which gives EACCES and not ENOENT.
  testsupport::write_file(dir.join("rt/bin/plain"), "#!/bin/sh\n", 0644);
  // A regular file where a directory is needed makes creating afile/logs fail, and the error names
  // afile, the part that is in the way.
  testsupport::write_file(dir.join("afile"), "");
  ::mkdir(dir.join("logs").c_str(), 0755);
  ::mkdir(dir.join("logs/adir").c_str(), 0755);
  struct Case {
    std::string name;
    std::function<void(StartOptions&)> change;
    std::string want;
    int errnoCode;  // 0: no errno expected
  };
  const std::string missing = dir.join("rt/bin/missing");
  const std::string plain = dir.join("rt/bin/plain");
  // A missing working directory is reported under java's path, just like a missing java, so the
  // message alone does not tell which of them is absent.
  std::vector<Case> cases = {
      {"no java path", [](StartOptions& o) { o.JavaPath.clear(); }, "java path is required", 0},
      {"missing java", [&](StartOptions& o) { o.JavaPath = missing; },
       "fork/exec " + missing + ": No such file or directory", ENOENT},
      {"java not executable", [&](StartOptions& o) { o.JavaPath = plain; },
       "fork/exec " + plain + ": Permission denied", EACCES},
      {"java name not on the search path", [](StartOptions& o) { o.JavaPath = "no-such-java-qm"; },
       "exec: \"no-such-java-qm\": executable file not found in $PATH", ENOENT},
      {"missing working directory", [](StartOptions& o) { o.Manifest.Launch.WorkingDir = "nowhere"; },
       "fork/exec " + java.path + ": No such file or directory", ENOENT},
      {"logs directory below a file", [&](StartOptions& o) { o.LogsDir = dir.join("afile/logs"); },
       "mkdir " + dir.join("afile") + ": Not a directory", ENOTDIR},
      {"log path is a directory", [&](StartOptions& o) { o.LogPath = dir.join("logs/adir"); },
       "open " + dir.join("logs/adir") + ": Is a directory", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each case keep one change from leaking into the next.
    StartOptions o = options();
    c.change(o);
    auto process = Start(o);
    EXPECT_THAT(process, HasMessage(c.want));
    // The empty java path is refused before any system call, so it carries no errno to compare.
    if (c.errnoCode) {
      EXPECT_THAT(process, ErrorIs(std::errc(c.errnoCode)));
    }
  }
  EXPECT_FALSE(java.started());
}

TEST_F(LauncherStartTest, LogsTheCommandOrWhyItCannotBeBuilt) {
  base::CapturingLogger log;
  StartOptions o = options();
  o.Manifest.JVMArgs = {"-Xmx1G"};
  o.Manifest.Launcher.Name = "Launcher.jar";
  o.ExtraArgs = {"--demo", "two words"};
  LogCommand(log.logger, o);
  // Only the end is compared, since the logger puts its own text in front. "two words" appears
  // unquoted, so the logged line does not show where arguments begin and end.
  EXPECT_TRUE(base::EndsWith(*log.text, " launch: " + java.path + " -Xmx1G -jar " + versionDir() +
                                            "/Launcher.jar --demo two words\n"))
      << *log.text;

  // Cleared so that the second check cannot be met by the first message.
  log.text->clear();
  o.Manifest.Launch.Type = "zip";
  LogCommand(log.logger, o);
  EXPECT_TRUE(
      base::EndsWith(*log.text, " launch command could not be built: unsupported launch type \"zip\"\n"))
      << *log.text;
  // LogCommand only describes the launch, so java has left no record even though the first command
  // was valid.
  EXPECT_FALSE(java.started());
}

}  // namespace
}  // namespace launcher
