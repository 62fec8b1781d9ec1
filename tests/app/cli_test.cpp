/*
 * Pins the grammar of ParseCommandLine and the exact wording of UsageText. Tables of argument
 * lists go through the parser and are compared on the collected options or, where parsing ends the
 * run, on the exit code and diagnostics. The parser reports its verdict in a CommandLine instead
 * of exiting, which lets all these cases share one process.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(CommandLineTest, CollectsOptionsInEveryAcceptedForm) {
  // A string option takes the next argument even when it looks like an option, so "-channel
  // -no-launch" sets the channel and not NoLaunch. A plain word, "-" or "--" ends the options. A
  // repeated boolean keeps its last value: "-print-paths=true -print-paths=0" gives false.
  struct Case {
    std::vector<std::string> args;
    Options want;
    bool version;
  } cases[] = {
      {{"-launcher-arg", "a", "-launcher-arg", "b c"}, {.LauncherArgs = {"a", "b c"}}, false},
      {{"-launcher-arg="}, {.LauncherArgs = {""}}, false},
      {{"--channel=beta", "-data-dir", "d", "--config", "c.json"},
       {.ConfigPath = "c.json", .DataDir = "d", .Channel = "beta"},
       false},
      {{"-no-launch", "-print-paths=true", "-print-paths=0"}, {.NoLaunch = true}, false},
      {{"-channel", "-no-launch"}, {.Channel = "-no-launch"}, false},
      {{"-channel", "x", "rest", "-no-launch"}, {.Channel = "x"}, false},
      {{"--", "-no-launch"}, {}, false},
      {{"-", "-no-launch"}, {}, false},
      {{"-version", "-config", "/nonexistent"}, {.ConfigPath = "/nonexistent"}, true},
      {{"-version=F"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine cl = ParseCommandLine("prog", c.args);
    // ASSERT leaves the whole test at the first list that stops the parser, so later lists are not
    // tried.
    ASSERT_FALSE(cl.exit) << cl.diagnostics;
    EXPECT_EQ(cl.options.ConfigPath, c.want.ConfigPath);
    EXPECT_EQ(cl.options.DataDir, c.want.DataDir);
    EXPECT_EQ(cl.options.Channel, c.want.Channel);
    EXPECT_EQ(cl.options.NoLaunch, c.want.NoLaunch);
    EXPECT_EQ(cl.options.PrintPaths, c.want.PrintPaths);
    EXPECT_EQ(cl.options.LauncherArgs, c.want.LauncherArgs);
    EXPECT_EQ(cl.version, c.version);
  }
}

TEST(CommandLineTest, ParseErrorsPrintTheErrorAndTheUsageAndExitWithTwo) {
  // An unknown option is reported with one dash and without its value, "--foo=1" as "-foo"; one
  // with bad syntax is reported as typed.
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"-foo"}, "flag provided but not defined: -foo"},
      {{"--foo=1"}, "flag provided but not defined: -foo"},
      {{"-channel"}, "flag needs an argument: -channel"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-no-launch=maybe"}, "invalid boolean flag no-launch: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    CommandLine cl = ParseCommandLine("prog", c.args);
    EXPECT_TRUE(cl.exit);
    EXPECT_EQ(cl.exit_code, 2);
    EXPECT_EQ(cl.diagnostics, c.first_line + "\n" + UsageText("prog"));
  }
}

TEST(CommandLineTest, HelpPrintsTheUsageAndExitsWithZero) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    // Arguments are read left to right and help ends the reading; were "-foo" reached, the exit
    // code would be 2.
    CommandLine cl = ParseCommandLine("prog", {"-no-launch", h, "-foo"});
    EXPECT_TRUE(cl.exit);
    EXPECT_EQ(cl.exit_code, 0);
    EXPECT_EQ(cl.diagnostics, UsageText("prog"));
  }
}

TEST(CommandLineTest, UsageListsOptionsByNameWithTheirKinds) {
  // The program name is printed as passed, "./" included, and the options stand in alphabetical
  // order.
  EXPECT_EQ(UsageText("./quellmarch-updater"),
            "Usage of ./quellmarch-updater:\n"
            "  -channel string\n    \tupdate channel\n"
            "  -config string\n    \tpath to updater config JSON\n"
            "  -data-dir string\n    \toverride application data directory\n"
            "  -launcher-arg value\n    \textra argument passed to launcher; can be repeated\n"
            "  -no-launch\n    \tupdate only, do not launch Java launcher\n"
            "  -print-paths\n    \tprint resolved local paths and exit\n"
            "  -version\n    \tprint version and exit\n");
}

}  // namespace
}  // namespace app
