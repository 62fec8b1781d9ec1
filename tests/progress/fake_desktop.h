// A desktop made of fake dialog programs: a temporary bin directory that becomes the whole
// search path, programs that record every call (arguments NUL-separated, the progress
// dialog's input) and answer with scripted output and exit status, a display variable, and
// a file that stands in for standard error. The environment is restored afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace progresstest {

// A progress window as zenity and yad with --auto-close behave: every input line is kept in
// "$in", and the window goes at the first line "100" (or at the end of its input).
inline const std::string kAutoCloseProgress =
    ": > \"$in\"; while IFS= read -r l; do printf '%s\\n' \"$l\" >> \"$in\"; "
    "[ \"$l\" = 100 ] && exit 0; done; exit 0";

// What a fake program does after recording its call. Shell code; "$in" names the file for
// its input and "$log" the log directory.
struct Behaviour {
  std::string answer = "exit 0";              // any call but "--progress"
  std::string progress = kAutoCloseProgress;  // a "--progress" call
};

// Prints output (no newline) and exits with status.
Behaviour answers(const std::string& output, int status);

// The answers of the real programs, as measured with Debian 12's zenity 3.44, yad 0.40,
// kdialog 22.12 and xmessage (x11-utils 7.7) under Xvfb with openbox.
namespace measured {
// zenity --question: OK prints nothing and exits 0; Cancel, Escape and the window's close
// button print nothing and exit 1; an --extra-button prints its label and a newline and
// exits 1.
inline Behaviour zenityOK() { return answers("", 0); }
inline Behaviour zenityCancel() { return answers("", 1); }
inline Behaviour zenityExtraButton(const std::string& label) { return answers(label + "\n", 1); }
// yad: a --button=LABEL:N exits N and prints nothing; Escape and the window closed exit 252.
inline Behaviour yadButton(int status) { return answers("", status); }
inline Behaviour yadWindowClosed() { return answers("", 252); }
// kdialog --menu: an item prints its key and a newline and exits 0; Cancel, Escape and the
// window closed exit 1. kdialog --error: OK exits 0, Escape and the window closed exit 2.
inline Behaviour kdialogItem(const std::string& key) { return answers(key + "\n", 0); }
inline Behaviour kdialogCancel() { return answers("", 1); }
inline Behaviour kdialogErrorDismissed() { return answers("", 2); }
// xmessage: a button exits with its number; the window closed exits 1.
inline Behaviour xmessageButton(int status) { return answers("", status); }
// A progress window the player closes after it read its first `lines` lines: zenity exits 1,
// yad 252.
Behaviour progressClosedByPlayer(int lines, int status);
// kdialog --progressbar: prints "org.kde.kdialog-PID /ProgressDialog" and exits 0, leaving
// the helper process PID that owns the window ("$log/helper" holds its pid). Together with
// kQdbus: "close" ends the helper; "$log/qdbus" collects the calls, one per line, the
// arguments after the service and path separated by "|".
Behaviour kdialogProgressbar();
Behaviour qdbus();
}  // namespace measured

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

}  // namespace progresstest
