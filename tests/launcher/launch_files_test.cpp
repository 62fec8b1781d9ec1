// The launch files a version directory must hold.
#include "launcher/launch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/matchers.h"
#include "support/tempdir.h"

namespace launcher {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;
using testsupport::TempDir;
using testsupport::write_file;

TEST(ValidateLaunchFilesTest, Cases) {
  TempDir root;
  const std::string d = root.path();
  write_file(d + "/app.jar", "a");
  write_file(d + "/launcher.jar", "l");
  write_file(d + "/named.jar", "n");
  // A directory with a jar's name shows that the check asks only whether the path exists, not
  // whether it is a regular file.
  ASSERT_EQ(::mkdir((d + "/dir.jar").c_str(), 0755), 0);

  struct Case {
    const char* name;
    void (*edit)(models::Manifest&);
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"default jar name", [](models::Manifest&) {}, ""},
      {"jar from the launcher's name", [](models::Manifest& m) { m.Launcher.Name = "named.jar"; }, ""},
      {"jar from the launcher's path before its name",
       [](models::Manifest& m) {
         // named.jar exists and missing.jar does not, so the error proves that Path was tried
         // first and that Name is no fallback for a path that fails.
         m.Launcher.Path = "missing.jar";
         m.Launcher.Name = "named.jar";
       },
       "stat " + d + "/missing.jar: No such file or directory"},
      {"a directory passes", [](models::Manifest& m) { m.Launch.Jar = "dir.jar"; }, ""},
      {"unrecognised type is a jar launch",
       [](models::Manifest& m) {
         // ValidateLaunchFiles leaves the unknown type alone and looks for the jar;
         // CheckLaunchSpec is the one that refuses such types.
         m.Launch.Type = "module";
         m.Launch.Jar = "missing.jar";
       },
       "stat " + d + "/missing.jar: No such file or directory"},
      {"absolute jar", [](models::Manifest& m) { m.Launch.Jar = "/etc/passwd"; },
       "absolute path is not allowed"},
      {"class path with wildcard",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.MainClass = "Main";
         // There is no lib directory, yet this passes: an entry whose last part is just * is not
         // looked up on disk.
         m.Launch.Classpath = {"lib/*", "app.jar"};
       },
       ""},
      {"wildcard only in part of the name is a file",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.MainClass = "Main";
         m.Launch.Classpath = {"app.jar", "lib/*.jar"};
       },
       "stat " + d + "/lib/*.jar: No such file or directory"},
      {"class-path entry outside",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.MainClass = "Main";
         m.Launch.Classpath = {"../app.jar"};
       },
       "path traversal is not allowed"},
      {"class-path type is exact",
       [](models::Manifest& m) {
         // MainClass stays empty here. Were the capitalised type taken for a class-path launch,
         // the missing main class would be reported; it passes because the jar rules apply.
         m.Launch.Type = "Classpath";
         m.Launch.Classpath = {"app.jar"};
       },
       ""},
      {"main class checked before class path", [](models::Manifest& m) { m.Launch.Type = "classpath"; },
       "launch main_class is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Manifest m;
    c.edit(m);
    auto result = ValidateLaunchFiles(d, m);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
  }
}

// No files are created here, so these cases depend on the manifest's text alone: the launch type
// and whether the working directory stays inside.
TEST(CheckLaunchSpecTest, WhatAStartNeedsBeyondTheFiles) {
  struct Case {
    const char* name;
    void (*edit)(models::Manifest&);
    std::string error;  // empty: passes
  };
  // Unlike a jar, a working directory may be absolute. One that climbs out with .. is refused, and
  // the message quotes the value as written.
  const Case cases[] = {
      {"a jar launch", [](models::Manifest&) {}, ""},
      {"a class-path launch",
       [](models::Manifest& m) {
         m.Launch.Type = "classpath";
         m.Launch.MainClass = "Main";
         m.Launch.Classpath = {"lib/*", "app.jar"};
       },
       ""},
      {"a working directory inside the launcher directory",
       [](models::Manifest& m) { m.Launch.WorkingDir = "game/data"; }, ""},
      {"an absolute working directory", [](models::Manifest& m) { m.Launch.WorkingDir = "/srv/game"; }, ""},
      {"an unknown launch type", [](models::Manifest& m) { m.Launch.Type = "Jar"; },
       "unsupported launch type \"Jar\""},
      {"a working directory that leaves", [](models::Manifest& m) { m.Launch.WorkingDir = "../x"; },
       "working_dir \"../x\": path traversal is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Manifest m;
    c.edit(m);
    auto result = CheckLaunchSpec("/data/launcher/versions/000000000001-v1", m);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasMessage(c.error));
    }
  }
}

}  // namespace
}  // namespace launcher
