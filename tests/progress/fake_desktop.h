// A desktop made of fake dialog programs: a temporary bin directory that becomes the whole
// search path, programs that record every call (arguments NUL-separated, the progress
// dialog's input) and answer with scripted output and exit status, a display variable, and
// a file that stands in for standard error. The environment is restored afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace progress::testing {

// What a fake program does after recording its call. Shell code; "$in" names the file for
// its input and "$log" the log directory.
struct Behaviour {
  std::string answer = "exit 0";           // any call but "--progress"
  std::string progress = "cat > \"$in\"";  // a "--progress" call
};

// Prints output (no newline) and exits with status.
Behaviour answers(const std::string& output, int status);

class FakeDesktop {
 public:
  FakeDesktop();  // a display (DISPLAY=:99), no program installed
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Sets or unsets (nullopt) both display variables.
  void setDisplay(std::optional<std::string> display, std::optional<std::string> wayland);

  void install(const std::string& name, const Behaviour& behaviour = {});
  std::string programPath(const std::string& name) const { return dir_.join("bin/" + name); }

  // Program names in the order they were called.
  std::vector<std::string> calls() const;
  // The arguments of a program's call (counting from 1).
  std::vector<std::string> args(const std::string& name, int call = 1) const;
  // What a progress dialog read from its input before it ended.
  std::string input(const std::string& name, int call = 1) const;
  // Waits up to five seconds for a call of a program started in the background.
  bool waitForCall(const std::string& name, int call = 1) const;
  // Waits up to five seconds for a file to appear in the log directory.
  bool waitForLog(const std::string& name) const;

  // A file the fake programs wrote into their log directory.
  std::string logText(const std::string& name) const;

  // The stand-in for standard error, and what was written to it.
  int errorOutput() const { return errorFd_; }
  std::string errorText() const;

 private:
  testsupport::TempDir dir_;
  int errorFd_ = -1;
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace progress::testing
