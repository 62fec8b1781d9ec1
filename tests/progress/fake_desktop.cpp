/*
 * Generates sh scripts that play the dialog programs and reads back the files they leave in a
 * temporary log directory. install wraps a Behaviour in a common opening that numbers the call and
 * saves its arguments, then runs the progress or the answer part. The readers and wait methods
 * rebuild the same name.N.args and name.N.in paths, so they and the script text must change
 * together. The constructor alters environment variables of the whole process, and the destructor
 * puts them back.
 */
#include "fake_desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace progresstest {

namespace {

std::string shellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

Behaviour answers(const std::string& output, int status) {
  Behaviour b;
  b.answer = "printf '%s' " + shellQuote(output) + "; exit " + std::to_string(status);
  return b;
}

namespace measured {

Behaviour progressClosedByPlayer(int lines, int status) {
  Behaviour b;
  // The input file is emptied first, so it exists even with lines = 0. With lines = 1 and status =
  // 252 the loop keeps one line and exits with 252, leaving later lines unread.
  b.progress = ": > \"$in\"; i=0; while [ $i -lt " + std::to_string(lines) +
               " ] && IFS= read -r l; do printf '%s\\n' \"$l\" >> \"$in\"; i=$((i+1)); done; exit " +
               std::to_string(status);
  return b;
}

Behaviour kdialogProgressbar() {
  Behaviour b;
  // The sleep gets streams of its own, or a caller reading this program's output to its end would
  // wait for the helper too. The pid file is renamed into place so that it can't be read half
  // written.
  b.answer =
      "case \" $* \" in *\" --progressbar \"*)\n"
      "  sleep 600 </dev/null >/dev/null 2>&1 &\n"
      "  echo $! > \"$log/helper.tmp\"; mv \"$log/helper.tmp\" \"$log/helper\"\n"
      "  echo \"org.kde.kdialog-$! /ProgressDialog\"; exit 0;;\n"
      "esac\n"
      "exit 0";
  return b;
}

Behaviour qdbus() {
  Behaviour b;
  // The first two arguments, service and path, are dropped before logging. Field 3 of the stat
  // file is the process state; Z, a killed helper not yet reaped, counts as gone just like a
  // missing entry.
  b.answer =
      "shift 2; (IFS='|'; echo \"$*\") >> \"$log/qdbus\"\n"
      "h=$(cat \"$log/helper\"); st=$(cut -d' ' -f3 \"/proc/$h/stat\" 2>/dev/null)\n"
      "if [ -z \"$st\" ] || [ \"$st\" = Z ]; then exit 2; fi  # the service is gone\n"
      "if [ \"$1\" = close ]; then kill \"$(cat \"$log/helper\")\"; fi\n"
      "exit 0";
  return b;
}

}  // namespace measured

FakeDesktop::FakeDesktop() {
  for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv;
    // nullopt records that the variable was not set.
    saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  testsupport::write_file(dir_.join("bin/.keep"), "");
  testsupport::write_file(dir_.join("log/.keep"), "");
  ::setenv("PATH", dir_.join("bin").c_str(), 1);
  setDisplay(":99", std::nullopt);
  errorFd_ = ::open(dir_.join("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errorFd_ < 0) throw std::runtime_error("open stderr stand-in");
}

FakeDesktop::~FakeDesktop() {
  ::close(errorFd_);
  for (const Saved& s : saved_) setOrUnset(s.name, s.value);
}

void FakeDesktop::setDisplay(std::optional<std::string> display, std::optional<std::string> wayland) {
  setOrUnset("DISPLAY", display);
  setOrUnset("WAYLAND_DISPLAY", wayland);
}

void FakeDesktop::install(const std::string& name, const Behaviour& behaviour) {
  // The inherited PATH holds the fakes alone, so the script sets one that has mv and the like.
  // With name.1.args and name.2.args present, the call gets number 3. Arguments are collected
  // under a temporary name and renamed after the program's name is added to calls, so once
  // name.N.args exists both records are complete.
  std::string script =
      "#!/bin/sh\n"
      "PATH=/usr/bin:/bin\n"
      "log=" +
      shellQuote(dir_.join("log")) +
      "\n"
      "name=" +
      shellQuote(name) +
      "\n"
      "n=1\n"
      "while [ -e \"$log/$name.$n.args\" ]; do n=$((n+1)); done\n"
      ": > \"$log/.args.$$\"\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$log/.args.$$\"; done\n"
      "echo \"$name\" >> \"$log/calls\"\n"
      "mv \"$log/.args.$$\" \"$log/$name.$n.args\"\n"
      "in=\"$log/$name.$n.in\"\n"
      "if [ \"$1\" = --progress ]; then\n" +
      behaviour.progress + "\nelse\n" + behaviour.answer + "\nfi\n";
  testsupport::write_file(programPath(name), script, 0755);
}

std::vector<std::string> FakeDesktop::calls() const {
  std::vector<std::string> names;
  std::string text = testsupport::read_file(dir_.join("log/calls"));
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(text.substr(start, end - start));
  return names;
}

std::vector<std::string> FakeDesktop::args(const std::string& name, int call) const {
  std::vector<std::string> list;
  // A NUL ends every argument, so arguments with newlines stay whole and empty ones are kept.
  std::string text = testsupport::read_file(dir_.join("log/" + name + "." + std::to_string(call) + ".args"));
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    list.push_back(text.substr(start, end - start));
  return list;
}

std::string FakeDesktop::input(const std::string& name, int call) const {
  return testsupport::read_file(dir_.join("log/" + name + "." + std::to_string(call) + ".in"));
}

bool FakeDesktop::waitForCall(const std::string& name, int call) const {
  return waitForLog(name + "." + std::to_string(call) + ".args");
}

bool FakeDesktop::waitForLog(const std::string& name) const {
  std::string path = dir_.join("log/" + name);
  for (int i = 0; i < 500; ++i) {
    if (testsupport::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string FakeDesktop::logText(const std::string& name) const {
  return testsupport::read_file(dir_.join("log/" + name));
}

std::string FakeDesktop::errorText() const { return testsupport::read_file(dir_.join("stderr")); }

}  // namespace progresstest
