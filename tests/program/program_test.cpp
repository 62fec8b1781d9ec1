// The built program run as a user would: command line, environment, data directory,
// standard output and error, exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

using testsupport::ProgramEnv;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::updater_binary;

// An environment with its own home and data home, no display and no dialog programs.
ProgramEnv isolated(const TempDir& dir) {
  ProgramEnv env;
  // Neither directory is created here, so a test can check that the whole temporary directory is
  // still empty after a run.
  env.vars["HOME"] = dir.join("home");
  env.vars["XDG_DATA_HOME"] = dir.join("data");
  env.vars["DISPLAY"] = std::nullopt;
  env.vars["WAYLAND_DISPLAY"] = std::nullopt;
  return env;
}

std::string last_line(const std::string& text) {
  // Drops one final line break, then takes what follows the last one left: "a\nb\n" becomes "a\nb"
  // and gives "b". Text without a line break comes back whole, and empty text stays empty.
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto pos = t.rfind('\n');
  return pos == std::string::npos ? t : t.substr(pos + 1);
}

TEST(ProgramTest, VersionPrintsAndTouchesNothing) {
  TempDir dir;
  // The configuration path does not exist, so exit status 0 also shows that -version is answered
  // without opening it.
  auto run = run_program(updater_binary(), {"-version", "-config", "/nonexistent"}, isolated(dir));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0.1.5\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProgramTest, ParseErrorsExitWithTwoBeforeAnyDirectoryIsCreated) {
  TempDir dir;
  auto run = run_program(updater_binary(), {"-foo"}, isolated(dir));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.starts_with("flag provided but not defined: -foo\nUsage of " + updater_binary() + ":\n"))
      << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // Help that was asked for is no error: the status is 0 rather than 2, though the usage text
  // still goes to standard error.
  auto help = run_program(updater_binary(), {"-help"}, isolated(dir));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of ")) << help.err;
  EXPECT_NE(
      help.err.find("  -launcher-arg value\n    \textra argument passed to launcher; can be repeated\n"),
      std::string::npos);
}

TEST(ProgramTest, RunErrorsEndAsOneLineAndExitStatusOne) {
  TempDir dir;
  auto missing = run_program(updater_binary(), {"-config", dir.join("none.json")}, isolated(dir));
  EXPECT_EQ(missing.exit_code, 1);
  // Only the last line is compared, so log lines before it do not matter.
  EXPECT_EQ(last_line(missing.err),
            "Quellmarch updater failed: open " + dir.join("none.json") + ": No such file or directory");

  testsupport::write_file(dir.join("bad.json"), "{not json");
  auto bad = run_program(updater_binary(), {"-config", dir.join("bad.json")}, isolated(dir));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(last_line(bad.err).starts_with("Quellmarch updater failed: ")) << bad.err;
  // Checked after both runs, so it covers the missing file as well as the malformed one.
  EXPECT_FALSE(std::filesystem::exists(dir.join("data")))
      << "nothing is created before the configuration loads";
}

TEST(ProgramTest, PrintPathsCreatesTheLayoutAndPrintsFiveLines) {
  TempDir dir;
  auto run = run_program(updater_binary(), {"-print-paths"}, isolated(dir));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string root = dir.join("data/Quellmarch");
  EXPECT_EQ(run.out, "root=" + root + "\nlauncher=" + root + "/launcher\nversions=" + root +
                         "/launcher/versions\nruntimes=" + root + "/runtimes\nlogs=" + root +
                         "/updater/logs\n");
  // Wider than the printed paths: updater, updater/tmp and updater/backup have no output line but
  // must exist too.
  for (const char* d : {"updater", "updater/logs", "updater/tmp", "updater/backup", "runtimes", "launcher",
                        "launcher/versions"})
    EXPECT_TRUE(std::filesystem::is_directory(root + "/" + d)) << d;
  // Holds once the run has ended; it does not tell whether a lock was held in between.
  EXPECT_FALSE(std::filesystem::exists(root + "/updater/updater.lock"));
  // The data directory is new and the program ran once, so exactly one log file is expected.
  int logs = 0;
  for (auto& e : std::filesystem::directory_iterator(root + "/updater/logs")) {
    EXPECT_TRUE(e.path().filename().string().starts_with("updater-"));
    ++logs;
  }
  EXPECT_EQ(logs, 1);
}

TEST(ProgramTest, DataDirOptionIsTakenAgainstTheWorkingDirectory) {
  TempDir dir;
  ProgramEnv env = isolated(dir);
  // The child's working directory, against which the relative path below is resolved.
  env.dir = dir.path();
  auto run = run_program(updater_binary(), {"-print-paths", "-data-dir", "relative/dir"}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // XDG_DATA_HOME is set as well, so this also shows that the option wins over it, and that the
  // directory is used as given, without "Quellmarch" appended.
  EXPECT_TRUE(run.out.starts_with("root=" + dir.join("relative/dir") + "\n")) << run.out;
}

}  // namespace
