// A fake "java" for launch tests: a shell script that records what it was started with
// (arguments one per line, working directory, environment, session id) into a directory,
// then runs the given shell lines (print a marker, sleep, exit with a status, ...).
#pragma once

#include <string>
#include <vector>

#include "support/tempdir.h"

namespace testsupport {

struct FakeJava {
  std::string path;       // <home>/bin/java
  std::string home;       // what JAVA_HOME should become
  std::string recordDir;  // args, cwd, env, sid

  std::string record(const std::string& name) const { return read_file(recordDir + "/" + name); }

  // The recorded arguments, one element per line (empty arguments kept).
  std::vector<std::string> args() const {
    std::string text = record("args");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }

  bool started() const { return exists(recordDir + "/args"); }
};

inline FakeJava writeFakeJava(const std::string& home, const std::string& recordDir,
                              const std::string& behaviour) {
  FakeJava java{home + "/bin/java", home, recordDir};
  write_file(recordDir + "/.keep", "");
  write_file(java.path,
             "#!/bin/sh\n"
             "rec='" +
                 recordDir +
                 "'\n"
                 "printf '%s\\n' \"$@\" > \"$rec/args.tmp\"\n"
                 "pwd -P > \"$rec/cwd\"\n"
                 "env > \"$rec/env\"\n"
                 "cut -d' ' -f6 /proc/$$/stat > \"$rec/sid\"\n"
                 "mv \"$rec/args.tmp\" \"$rec/args\"\n" +
                 behaviour + "\n",
             0755);
  return java;
}

}  // namespace testsupport
