// The start of a run through the built program: instance lock, scratch left by earlier runs,
// state, baseline and window texts, the start line, the embedded fallback launcher, and the
// failure dialog of an update that could not be had. Every run is offline: the configurations name no mirror
// at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "models/json.h"
#include "models/records.h"
#include "progress/fake_desktop.h"
#include "progress/texts.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using progresstest::answers;
using progresstest::Behaviour;
using progresstest::FakeDesktop;
using testsupport::ProgramEnv;
using testsupport::ProgramRun;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::updater_binary;
using testsupport::write_file;

// No mirror at all: the document fetch fails at once, without touching any network.
const std::string kOfflineSettings = R"({"base_endpoints": [], "request_timeout_millis": 500})";
// Compared as the whole last line of standard error, which carries no timestamp there. In these
// tests it also shows that the run got past the lock and ended at the fetch.
const std::string kNoEndpointsFailure =
    "Quellmarch updater failed: connect to update endpoints: no config endpoints available";
// Searched for by prefix through logged_at, and once compared whole. A run turned away by a held
// lock never logs it, so its presence also tells that the lock was obtained.
const std::string kStartLine = "Quellmarch updater 0.1.5 started";

// One trailing newline is dropped before the search, so "a\nb\n" gives "b" and not an empty
// string. Text without a newline comes back whole.
std::string last_line(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto pos = t.rfind('\n');
  return pos == std::string::npos ? t : t.substr(pos + 1);
}

// The newlines themselves are left out. "a\n\nb\n" gives "a", "", "b": inner empty lines count,
// but a final newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The messages of the log lines in a text (standard error or the log file), without their
// "YYYY/MM/DD HH:MM:SS " prefix; lines without that prefix are left out.
std::vector<std::string> log_messages(const std::string& text) {
  // Compiled once and shared by all calls. The blank after the time belongs to the pattern, so the
  // suffix taken below starts at the message itself.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(text)) {
    std::smatch m;
    if (std::regex_search(line, m, prefix)) messages.push_back(m.suffix());
  }
  return messages;
}

// Position of the first message that starts with text, or -1.
int logged_at(const std::vector<std::string>& messages, const std::string& text) {
  // Since -1 is below every real position, a check that a message comes after a found one also
  // fails when that message is missing. Callers that index with the result first assert that it is
  // not -1.
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i].starts_with(text)) return static_cast<int>(i);
  return -1;
}

// In what the progress dialog reads on its input, a line "# text" sets the status and a bare
// number sets the percentage. Percentages are passed over, and "" means no status was sent.
std::string first_status_line(const std::string& dialog_input) {
  for (const std::string& line : lines_of(dialog_input))
    if (line.starts_with("# ")) return line.substr(2);
  return "";
}

// The complete argument list in its exact order. The tests compare it for equality, so an option
// added, dropped or moved in the program has to be changed here as well.
std::vector<std::string> progress_args(const std::string& title, const std::string& initial_status) {
  return {"--progress",
          "--title",
          title,
          "--text",
          initial_status,
          "--percentage",
          "0",
          "--width",
          "560",
          "--no-cancel",
          "--auto-close",
          "--no-markup",
          "--window-icon=quellmarch-updater"};
}

// Returns void because ASSERT_EQ needs that. A failure leaves this function only; the calling test
// is marked failed but runs on.
void set_age(const std::string& path, std::chrono::seconds age) {
  // A positive age lies in the past and a negative one in the future: seconds(-600) gives a time
  // ten minutes ahead.
  auto when = std::chrono::system_clock::now() - age;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // timespec wants whole seconds and the rest in nanoseconds: 1500000000 ns becomes 1 s and
  // 500000000 ns.
  timespec t{.tv_sec = static_cast<time_t>(ns / 1000000000), .tv_nsec = static_cast<long>(ns % 1000000000)};
  // The first entry is the access time, the second the modification time; both get the same value.
  timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Another updater that holds the lock file at path (flock) for as long as this object lives.
class LockHolder {
 public:
  // Forks a child that takes the lock and reports one byte through a pipe. The read below waits
  // for that byte, so once the constructor returns the lock is either held or known not to be, and
  // a test can start its run without a race. Check held() before relying on it.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // Opened in the child, after the fork, so the test process has no descriptor of the lock and
      // the child's death releases it. Without O_CREAT the file must already exist, which is why
      // the tests call place_lock first.
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      // LOCK_NB turns a lock held elsewhere into the answer 'n'. A blocking call would leave the
      // parent waiting in its read.
      char held = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
      // _exit ends the child without running the exit handlers and buffers it inherited from the
      // test process.
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      // The child must never return from here, or it would go on running the test as a second
      // process. It sleeps until the destructor kills it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 'n';
    // After a failed fork nothing is read. If the child dies before writing, the read returns 0
    // because the parent has already closed its own write end, and the lock counts as not held.
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  // The guard matters: kill with pid -1 would signal every process this user may signal. Waiting
  // for the child reaps it and makes sure its descriptor is closed, so the lock is free when the
  // destructor returns.
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and wait for the same child a second time. Tests that need a holder only in
  // some cases build it in place with optional::emplace.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  // Stays false when the pipe, the fork, the open or the flock fails.
  bool held_ = false;
};

// A user's machine in a temporary directory: home, data home, configuration file.
struct Machine {
  TempDir dir;

  // Has to agree with XDG_DATA_HOME as env() sets it; the program's data directory is the
  // Quellmarch directory below that.
  std::string root() const { return dir.join("data/Quellmarch"); }
  // rel may climb with "..", as in "updater/../launcher"; the file system resolves it, so the
  // directory named before ".." must exist.
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  std::string lock() const { return at("updater/updater.lock"); }

  // With a desktop, the display and search path of the fake desktop (already set in this
  // process) pass through; without one, no display is set.
  ProgramEnv env(bool desktop = false) const {
    ProgramEnv e;
    // Home and data home both point into the temporary directory, so a run finds none of the real
    // user's files and leaves nothing among them.
    e.vars["HOME"] = dir.join("home");
    e.vars["XDG_DATA_HOME"] = dir.join("data");
    if (!desktop) {
      e.vars["DISPLAY"] = std::nullopt;
      e.vars["WAYLAND_DISPLAY"] = std::nullopt;
    }
    e.dir = dir.path();
    return e;
  }

  // Each call overwrites the same file, so a machine has one configuration at a time. The result
  // is the path to pass after -config.
  std::string config(const std::string& json = kOfflineSettings) const {
    write_file(dir.join("config.json"), json);
    return dir.join("config.json");
  }

  ProgramRun run(std::vector<std::string> args, bool desktop = false,
                 const std::string& program = updater_binary()) const {
    return run_program(program, args, env(desktop));
  }

  // A lock file as another updater wrote it, fresh unless aged. Nobody holds it: its writer
  // ended without removing it.
  std::string place_lock(std::chrono::seconds age = std::chrono::seconds(0)) const {
    // Process 1 exists on a running Linux system, so a takeover of this file cannot be explained
    // by its pid being gone. The content is returned so that a test can check the file was left
    // untouched.
    std::string content = "pid=1\nstarted=2024-01-01T00:00:00Z\n";
    write_file(lock(), content);
    // Age zero keeps the modification time that writing the file has just given it.
    if (age.count() != 0) set_age(lock(), age);
    return content;
  }

  // An installed launcher version with its document, and a Java program in the runtimes
  // directory that records how it was started, announces the launcher's start and stays up.
  void install_launcher() const {
    // The directory name joins the sequence, padded to twelve digits, and the version: sequence 1
    // and version 1.0 in the document below give 000000000001-1.0.
    std::string version = at("launcher/versions/000000000001-1.0");
    write_file(version + "/launcher.jar", "jar bytes");
    write_file(version + "/manifest.json", R"({
  "schema": 1, "channel": "stable", "version": "1.0", "sequence": 1,
  "launcher": {"name": "launcher.jar", "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
  "launch": {"type": "jar"}
})");
    // The script sets its own PATH so that mv and sleep are found whatever search path it
    // inherits. The marker path stands in single quotes and so must not contain one.
    std::string java = "#!/bin/sh\nPATH=/usr/bin:/bin\nmarker='" + java_marker() + "'\n";
    // The record is written under a temporary name and then renamed, so a marker that exists is
    // complete: the working directory first, then one line per argument.
    java +=
        "{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$marker.tmp\"\n"
        "mv \"$marker.tmp\" \"$marker\"\n"
        "echo 'Launcher started in 1 s'\n"
        "sleep 2\n";
    write_file(at("runtimes/jre/bin/java"), java, 0755);
  }
  std::string java_marker() const { return dir.join("java-started"); }

  // The day's updater log (the one file in the logs directory).
  std::string log_file() const {
    // Call this after a run: the iterator throws when the logs directory does not exist yet. The
    // result is "" if no file name starts with "updater-".
    for (const auto& e : fs::directory_iterator(at("updater/logs")))
      if (e.path().filename().string().starts_with("updater-")) return e.path().string();
    return "";
  }
};

// The failure dialog's text when no mirror is configured: the message, then the cause and the
// log, wrapped as the dialog shows it.
std::string no_endpoints_text(const std::string& message, const Machine& m) {
  // Message, cause and log path are wrapped together, as line breaks depend on the whole text. The
  // log's name is looked up here, so the expected text can be built only after the run. Wrapping
  // uses the program's own wrapText; these tests check what the text is made of, not where it
  // breaks.
  return progress::wrapText(
      message +
      "\n\nПричина: connect to update endpoints: no config endpoints available\nЖурнал: " + m.log_file());
}

// A valid update document of a channel, with texts of its own and a runtime for no platform
// this program selects, so a run that takes it fails right after choosing it.
std::string cached_document(const std::string& channel) {
  // The values are chosen to be recognised later: sequence 7 appears in the log, the platform
  // "none" leads to the error "no runtime for linux/", and the "unavailable" text is expected in
  // the dialog in place of the general failure message.
  return R"({"schema": 1, "channel": ")" + channel + R"(", "version": "2.0", "sequence": 7,
  "launcher": {"name": "launcher.jar", "sha256": "1111111111111111111111111111111111111111111111111111111111111111"},
  "runtimes": [{"id": "rt", "os": "none", "arch": "none", "version": "8", "target_dir": "jre",
                "archive_type": "zip", "file": {"name": "jre.zip", "sha256": "2222222222222222222222222222222222222222222222222222222222222222"}}],
  "base_endpoints": [],
  "ui": {"window_title": "Cached title", "initial_status": "Cached initial",
         "failure_message": "Cached failure", "failure_messages": {"unavailable": "Cached unavailable"},
         "status": {"checking_updates": "Cached checking"}}})";
}

// Each text differs from its counterpart in cached_document, so a window shows which source it was
// filled from. There is no "failure_messages" here, so the general "Local failure" is what the
// dialog shows.
const std::string kLocalWithTexts = R"({"base_endpoints": [], "request_timeout_millis": 500,
  "ui": {"window_title": "Local title", "initial_status": "Local initial", "failure_message": "Local failure",
         "status": {"checking_updates": "Local checking"}}})";

// Fixes the order at the start of a run: the window opens with the configured texts before the
// lock is tried, and the start line is logged only once the lock is held. A second updater
// therefore shows its window, closes it and ends with an error.
TEST(StartupLockTest, HeldLockEndsTheRunAfterItsWindowOpenedAndClosed) {
  Machine m;
  FakeDesktop desktop;
  desktop.install("zenity");
  std::string cfg = m.config(kLocalWithTexts);
  // The file has to be there before LockHolder, whose child opens it without creating it.
  std::string content = m.place_lock();
  LockHolder other(m.lock());
  ASSERT_TRUE(other.held());

  ProgramRun run = m.run({"-config", cfg}, /*desktop=*/true);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run.err),
            "Quellmarch updater failed: another updater instance appears to be running: " + m.lock());
  // What follows is at most the notice of a running updater, never the failure question.
  std::vector<std::string> calls = desktop.calls();
  ASSERT_FALSE(calls.empty());
  // Calls are numbered per program from 1, and ++made[program] yields that number. For the calls
  // zenity, other, zenity the loop asks for zenity 1, other 1 and zenity 2.
  std::map<std::string, int> made;
  // Zero means not found, as call numbers start at 1.
  int progressCall = 0;
  for (const std::string& program : calls) {
    std::vector<std::string> args = desktop.args(program, ++made[program]);
    EXPECT_TRUE(args.empty() || args.front() != "--question") << program;
    if (program == "zenity" && !args.empty() && args.front() == "--progress") progressCall = made[program];
  }
  ASSERT_NE(progressCall, 0) << "the progress window opened";
  EXPECT_EQ(desktop.args("zenity", progressCall), progress_args("Local title", "Local initial"));
  std::string input = desktop.input("zenity", progressCall);
  EXPECT_EQ(first_status_line(input), "Local checking");
  // With --auto-close the dialog goes away at 100 percent, so a final 100 is how the window gets
  // closed.
  EXPECT_TRUE(input.ends_with("\n100\n")) << input;
  EXPECT_EQ(read_file(m.lock()), content) << "the other updater's lock stays";
  EXPECT_EQ(logged_at(log_messages(run.err), kStartLine), -1) << run.err;
}

// Only a lock held on the file counts. The last two kinds of case show it from both sides: a file
// dated in the future is taken over, while one three days old is respected because a process holds
// it.
TEST(StartupLockTest, LockFileNobodyHoldsIsTakenOverAtOnceWhateverItsAge) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    seconds age;
    bool held;
  } cases[] = {
      {"left a second ago", seconds(1), false},
      {"left three days ago", seconds(3 * 86400), false},
      {"modified in the future", seconds(-600), false},
      {"held, three days old", seconds(3 * 86400), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::string cfg = m.config();
    std::string content = m.place_lock();
    // Declared after the machine and so destroyed before it: the child holding the lock is gone
    // before the temporary directory is, in each round.
    std::optional<LockHolder> other;
    if (c.held) {
      ASSERT_TRUE(other.emplace(m.lock()).held());
    }
    // The last change before the run, so nothing the setup does afterwards can renew the
    // modification time.
    set_age(m.lock(), c.age);

    ProgramRun run = m.run({"-config", cfg});

    EXPECT_EQ(run.exit_code, 1);
    if (!c.held) {
      EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
      EXPECT_NE(logged_at(log_messages(run.err), kStartLine), -1) << run.err;
      EXPECT_FALSE(fs::exists(m.lock())) << "the run's own lock is removed when it ends";
    } else {
      EXPECT_EQ(last_line(run.err),
                "Quellmarch updater failed: another updater instance appears to be running: " + m.lock());
      EXPECT_EQ(read_file(m.lock()), content);
    }
  }
}

TEST(StartupLockTest, KilledUpdaterDoesNotKeepTheNextRunAway) {
  Machine m;
  std::string cfg = m.config();
  {
    // The failure question comes while the run holds its lock; the dialog kills the updater.
    FakeDesktop desktop;
    Behaviour b;
    // $PPID is the process that started the dialog, here the updater. SIGKILL cannot be caught, so
    // the updater gets no chance to remove its lock file.
    b.answer = "kill -KILL $PPID; exit 1";
    desktop.install("zenity", b);
    ProgramRun killed = m.run({"-config", cfg}, /*desktop=*/true);
    // A program ended by a signal has no exit status of its own; run_program reports -1 for it.
    ASSERT_EQ(killed.exit_code, -1) << killed.err;
    ASSERT_TRUE(fs::exists(m.lock())) << "a killed updater leaves its lock file";
  }

  // Runs without a desktop, so no dialog can kill this one too. It finds the dead updater's file
  // and must end in the ordinary offline failure.
  ProgramRun next = m.run({"-config", cfg});

  EXPECT_EQ(next.exit_code, 1);
  EXPECT_EQ(last_line(next.err), kNoEndpointsFailure);
  EXPECT_FALSE(fs::exists(m.lock()));
}

TEST(StartupLockTest, LockNamesTheRunningUpdaterWhileItWorksAndIsGoneAfterAFailedRun) {
  Machine m;
  FakeDesktop desktop;
  // The question dialog is shown while the run holds its lock: record the lock and the pid of
  // the program that opened the dialog, then close it.
  Behaviour b;
  // The shell text is run by the fake dialog. $log is the directory that desktop.logText reads
  // from afterwards, and exit 1 stands for a closed dialog.
  b.answer = "cat '" + m.lock() + "' > \"$log/lock\"; echo $PPID > \"$log/ppid\"; exit 1";
  desktop.install("zenity", b);
  std::string cfg = m.config();

  ProgramRun run = m.run({"-config", cfg}, /*desktop=*/true);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
  std::string pid = desktop.logText("ppid");
  ASSERT_FALSE(pid.empty());
  // Removes the newline that echo wrote, so that the number can go into the pattern below. The
  // assertion before it matters, as pop_back on an empty string is undefined.
  pid.pop_back();
  std::string lock = desktop.logText("lock");
  // regex_match covers the whole file, so the lock must consist of exactly these two lines, with
  // the pid of the process that opened the dialog and a UTC time.
  EXPECT_TRUE(
      std::regex_match(lock, std::regex("pid=" + pid + R"(\nstarted=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)")))
      << lock;
  EXPECT_FALSE(fs::exists(m.lock()));
}

TEST(StartupLeftoversTest, ScratchOfEarlierRunsIsRemovedOnceTheLockIsHeld) {
  // Relative to the updater directory; "->" marks a symbolic link to a directory outside
  // that holds a file of its own.
  const std::vector<std::string> scratch = {
      ".tmp-Ab12Cd",  // an atomic replacement killed before its rename
      "tmp/launcher-download/launcher.jar",
      "tmp/launcher-staging/",  // empty, as every run leaves it
      "tmp/runtime-staging/jre/bin/java",
      "tmp/stray",
      "tmp/outside->",
      "../.tmp-Ef34Gh",                                 // the fallback launcher's replacement
      "../launcher/versions/000000000001-v/.tmp-Ij56",  // a version's document copy
  };
  // Names that resemble scratch but lie elsewhere or are spelled otherwise: ".tmp-" files in logs
  // and backup stay, and so does "notes.tmp-Ab12Cd", which does not begin with ".tmp-".
  const std::vector<std::string> kept = {
      "state.json",
      "tovik-updater.json",
      "tovik-updater.json.sig",
      "logs/.tmp-Ab12Cd",
      "backup/.tmp-Ab12Cd",
      "backup/launcher.jar",
      "notes.tmp-Ab12Cd",
      "../launcher/versions/000000000001-v/manifest.json",
  };
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "lock held by another updater" : "no other updater");
    Machine m;
    std::string cfg = m.config();
    // The ending of the name selects what is made: "->" a link, "/" an empty directory, anything
    // else a file holding its own relative name. That content lets the check at the end compare
    // each kept file with its name. The planted state.json is thus not JSON, which a run logs and
    // survives.
    auto plant = [&](const std::string& rel) {
      std::string path = m.at("updater/" + rel);
      if (rel.ends_with("->")) {
        write_file(m.dir.join("outside/own"), "outside");
        fs::create_directories(fs::path(path).parent_path());
        // The two marker characters are cut off, so "tmp/outside->" becomes the link tmp/outside.
        fs::create_directory_symlink(m.dir.join("outside"), path.substr(0, path.size() - 2));
      } else if (rel.ends_with("/")) {
        fs::create_directories(path);
      } else {
        write_file(path, rel);
      }
    };
    for (const std::string& rel : scratch) plant(rel);
    for (const std::string& rel : kept) plant(rel);
    m.place_lock();
    std::optional<LockHolder> other;
    if (held) {
      ASSERT_TRUE(other.emplace(m.lock()).held());
    }

    ProgramRun run = m.run({"-config", cfg});

    EXPECT_EQ(run.exit_code, 1);
    if (held) {
      EXPECT_EQ(last_line(run.err),
                "Quellmarch updater failed: another updater instance appears to be running: " + m.lock());
      for (const std::string& rel : scratch) {
        // Without "->" find gives npos and substr keeps the whole name. symlink_status looks at
        // the link itself, so a link counts as present whatever it points to.
        std::string path = m.at("updater/" + rel.substr(0, rel.find("->")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "the running updater's scratch stays: " << rel;
      }
    } else {
      EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
      // The tmp directory itself remains. Its being empty covers all entries planted below it, so
      // the loop that follows has to look only at the ".tmp-" files outside it.
      EXPECT_TRUE(fs::is_directory(m.at("updater/tmp")));
      EXPECT_TRUE(fs::is_empty(m.at("updater/tmp")));
      for (const std::string& rel : scratch) {
        if (rel.find(".tmp-") != std::string::npos) {
          EXPECT_FALSE(fs::exists(m.at("updater/" + rel))) << rel;
        }
      }
    }
    for (const std::string& rel : kept) EXPECT_EQ(read_file(m.at("updater/" + rel)), rel);
    // Shows that the link was removed as a link: had the cleanup followed it, the file in the
    // outside directory would be gone.
    EXPECT_EQ(read_file(m.dir.join("outside/own")), "outside") << "nothing behind a link is removed";
  }
}

TEST(StartupStateTest, UnreadableStateIsLoggedAndTheRunGoesOnWithoutIt) {
  struct Case {
    const char* name;
    std::string state;
  } cases[] = {
      {"not JSON", "{\"launcher_sequence\": 9"},
      {"wrong type", R"({"schema": 1, "launcher_sequence": "9"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text is decoded here to obtain the expected message, so the test follows the
    // decoder's wording. The assertion also makes sure there is an error to read further down.
    auto decoded = models::Decode<models::InstalledState>(c.state);
    ASSERT_FALSE(decoded.has_value());
    Machine m;
    std::string cfg = m.config();
    write_file(m.at("updater/state.json"), c.state);

    ProgramRun run = m.run({"-config", cfg});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
    auto messages = log_messages(run.err);
    int state_line = logged_at(messages, "could not load state: ");
    // Must stop the test on -1, since the value is used as an index next.
    ASSERT_NE(state_line, -1) << run.err;
    EXPECT_EQ(messages[state_line], "could not load state: " + decoded.error().Message());
    // Together with the next check this fixes the order: start line, then the state, then the
    // fetch.
    EXPECT_LT(logged_at(messages, kStartLine), state_line);
    EXPECT_GT(logged_at(messages, "update fetch failed: no config endpoints available"), state_line);
    EXPECT_EQ(read_file(m.at("updater/state.json")), c.state) << "a failed run leaves the state alone";
  }
}

// Both rounds ask for channel beta. A cached stable document is ignored and the local texts stay;
// a cached beta document replaces title, statuses and failure text, and the run goes on with it
// until no runtime fits.
TEST(StartupBaselineTest, CachedDocumentOfTheRequestedChannelGivesTheWindowItsTexts) {
  struct Case {
    const char* name;
    std::string cached_channel;
    std::string title, initial, checking, failure_text;
    std::string logged;  // a line the choice of baseline leaves in the log
    std::string error;   // start of the run's error line
  } cases[] = {
      {"cached document of another channel", "stable", "Local title", "Local initial", "Local checking",
       "Local failure", "cached config channel \"stable\" ignored", kNoEndpointsFailure},
      {"cached document of the requested channel", "beta", "Cached title", "Cached initial",
       "Cached checking", "Cached unavailable", "using bundled/cached config sequence 7",
       "Quellmarch updater failed: no runtime for linux/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    FakeDesktop desktop;
    // Exit status 1 with no output is what zenity gives when a dialog is closed without a choice.
    desktop.install("zenity", answers("", 1));
    std::string cfg = m.config(kLocalWithTexts);
    write_file(m.at("updater/tovik-updater.json"), cached_document(c.cached_channel));

    ProgramRun run = m.run({"-config", cfg, "-channel", "beta"}, /*desktop=*/true);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(last_line(run.err).starts_with(c.error)) << run.err;
    EXPECT_NE(logged_at(log_messages(run.err), c.logged), -1) << run.err;
    EXPECT_EQ(desktop.args("zenity"), progress_args(c.title, c.initial));
    EXPECT_EQ(first_status_line(desktop.input("zenity")), c.checking);
    // The first zenity call is the progress window, the second the failure question.
    std::vector<std::string> question = desktop.args("zenity", 2);
    // Indexes 2 and 4 are read below. The list starts --question, --title, the title, --text, the
    // text, so five entries are needed.
    ASSERT_GE(question.size(), 5u);
    EXPECT_EQ(question[2], c.title);
    // The blank line after the text ends the message part, so a longer message that merely begins
    // alike would not pass.
    EXPECT_TRUE(question[4].starts_with(c.failure_text + "\n\n")) << question[4];
  }
}

// The settings file has no schema and so cannot serve as an update document, yet its settings
// still apply: the run stays offline. The remark comes before the start line because the baseline
// is chosen before the lock is taken.
TEST(StartupBaselineTest, SettingsOnlyFileIsLoggedAsIgnoredBeforeTheStartLine) {
  Machine m;
  std::string cfg = m.config();

  ProgramRun run = m.run({"-config", cfg});

  EXPECT_EQ(run.exit_code, 1);
  auto messages = log_messages(run.err);
  int ignored = logged_at(messages, "bundled config ignored: ");
  ASSERT_NE(ignored, -1) << run.err;
  EXPECT_EQ(messages[ignored], "bundled config ignored: config schema is required");
  EXPECT_GT(logged_at(messages, kStartLine), ignored);
  // logged_at compares beginnings only; this makes sure nothing follows the version.
  EXPECT_EQ(messages[logged_at(messages, kStartLine)], kStartLine);

  // The same lines, prefixed alike, are in the day's log file.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(m.at("updater/logs"))) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(updater-\d{8}\.log)")));
  // Compares messages without their times, in order, so a line missing from either place or logged
  // twice is noticed.
  EXPECT_EQ(log_messages(read_file(logs[0])), messages);
}

TEST(StartupBaselineTest, WithoutAConfigurationFileNothingIsLoggedForBundled) {
  Machine m;
  // A precondition, not a result: with a file of either name beside the program the run would not
  // be one without a configuration.
  for (const char* name : {"tovik-updater.json", "config.json"})
    ASSERT_FALSE(fs::exists(fs::path(updater_binary()).parent_path() / name)) << "a file beside the program";
  // The lock ends the run after the baseline was chosen and before any mirror is asked.
  m.place_lock();
  LockHolder other(m.lock());
  ASSERT_TRUE(other.held());

  // Without -config the offline settings are not in force, so this run depends on the held lock to
  // end it early.
  ProgramRun run = m.run({});

  EXPECT_EQ(last_line(run.err),
            "Quellmarch updater failed: another updater instance appears to be running: " + m.lock());
  EXPECT_EQ(run.err.find("bundled"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("config ignored"), std::string::npos) << run.err;
}

TEST(StartupFailureDialogTest, FailedUpdateAsksWithTheConfiguredLinks) {
  // With no launcher installed there is nothing old to start, so the first link takes the OK
  // button and the other links become extra buttons. When a launcher exists, OK starts it and all
  // three links are extra buttons.
  const std::vector<std::string> links_only = {"--ok-label",     "Наш Telegram",   "--cancel-label",
                                               "Закрыть",        "--extra-button", "Наш Discord",
                                               "--extra-button", "Тех. поддержка"};
  Machine m;
  FakeDesktop desktop;
  desktop.install("zenity", answers("", 1));
  std::string cfg = m.config(kLocalWithTexts);

  ProgramRun run = m.run({"-config", cfg}, /*desktop=*/true);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
  // Exactly two dialogs: the progress window and then the question. A further notice would show up
  // here.
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"zenity", "zenity"}));
  EXPECT_TRUE(desktop.input("zenity").ends_with("\n100\n"))
      << "the progress window closed before the question";
  std::vector<std::string> want = {
      "--question", "--title", "Local title", "--text", no_endpoints_text("Local failure", m),
      "--width",    "620"};
  want.insert(want.end(), links_only.begin(), links_only.end());
  want.insert(want.end(), {"--no-markup", "--icon-name=dialog-error", "--window-icon=quellmarch-updater"});
  EXPECT_EQ(desktop.args("zenity", 2), want);
  auto messages = log_messages(run.err);
  int unavailable = logged_at(messages, "local launcher fallback unavailable: ");
  ASSERT_NE(unavailable, -1) << run.err;
  // Compared by its beginning, as the rest of the line depends on the temporary directory.
  EXPECT_TRUE(messages[unavailable].starts_with(
      "local launcher fallback unavailable: no launchable local launcher: existing manifest not found: "))
      << messages[unavailable];
}

// The same question is answered in two ways. Exit status 0 means OK, which starts the installed
// version and turns the failed update into a successful run; status 1 leaves the run failed and
// starts nothing.
TEST(StartupFailureDialogTest, ExistingInstallationIsOfferedAndStartedOnlyWhenChosen) {
  struct Case {
    const char* name;
    Behaviour answer;
    bool started;
  } cases[] = {
      {"its button (OK) chosen", answers("", 0), true},
      {"dialog closed", answers("", 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    FakeDesktop desktop;
    desktop.install("zenity", c.answer);
    m.install_launcher();
    std::string cfg = m.config();

    ProgramRun run = m.run({"-config", cfg}, /*desktop=*/true);

    // The configuration has no texts of its own here, so title and message are the program's
    // built-in ones.
    std::vector<std::string> want = {
        "--question",
        "--title",
        "Quellmarch Launcher Updater",
        "--text",
        no_endpoints_text("К сожалению, не удалось подключиться к серверам Quellmarch.\n\n"
                          "Возможно, есть блокировка со стороны вашего ПК или провайдера.\n\n"
                          "Пожалуйста, проверьте наш сайт на наличие новой версии лаунчера. Если "
                          "ничего не поможет, пожалуйста, напишите в нашу техническую поддержку, мы "
                          "обязательно поможем.",
                          m),
        "--width",
        "620",
        "--ok-label",
        "Запустить старую версию лаунчера",
        "--cancel-label",
        "Закрыть",
        "--extra-button",
        "Наш Telegram",
        "--extra-button",
        "Наш Discord",
        "--extra-button",
        "Тех. поддержка",
        "--no-markup",
        "--icon-name=dialog-error",
        "--window-icon=quellmarch-updater"};
    EXPECT_EQ(desktop.args("zenity", 2), want);
    if (c.started) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      ASSERT_TRUE(fs::exists(m.java_marker())) << run.err;
      // Compared whole: the working directory is the launcher directory, and -jar and the jar's
      // path are the only arguments.
      EXPECT_EQ(read_file(m.java_marker()),
                "cwd=" + m.at("launcher") +
                    "\narg=-jar\narg=" + m.at("launcher/versions/000000000001-1.0/launcher.jar") + "\n");
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
      EXPECT_FALSE(fs::exists(m.java_marker()));
    }
    // Holds in both rounds, so starting the old version does not count as an update either.
    EXPECT_FALSE(fs::exists(m.at("updater/state.json"))) << "the failure path records nothing";
    EXPECT_FALSE(fs::exists(m.lock()));
  }
}

// A second program built beside the normal updater, this one with a launcher embedded;
// DefaultBuildWritesNone shows that the normal one has none.
std::string fallback_binary() {
  return (fs::path(updater_binary()).parent_path() / "quellmarch-updater-fallback").string();
}

TEST(FallbackLauncherTest, PayloadBecomesLauncherJarUnlessOneIsInstalled) {
  // The macro gives the path of the payload file. An empty payload would make the comparison with
  // the written jar prove little, hence the assertion after it.
  const std::string payload = read_file(QM_TEST_FALLBACK_PAYLOAD);
  ASSERT_FALSE(payload.empty());
  struct Case {
    const char* name;
    std::string existing;  // relative to the data directory; "" for none
    bool directory;
    bool written;
  } cases[] = {
      {"nothing installed", "", false, true},
      {"launcher/Launcher.jar installed", "launcher/Launcher.jar", false, false},
      {"Launcher.jar in the data directory", "Launcher.jar", false, false},
      {"a directory named launcher/Launcher.jar", "launcher/Launcher.jar", true, true},
  };
  // A regular file at either of the two places counts as installed and prevents writing; a
  // directory of that name does not. The payload goes to Launcher.jar in the data directory, even
  // when launcher/Launcher.jar is the place that was looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::string cfg = m.config();
    if (!c.existing.empty()) {
      if (c.directory)
        fs::create_directories(m.at(c.existing));
      else
        write_file(m.at(c.existing), "installed jar");
    }
    std::string jar = m.at("Launcher.jar");

    ProgramRun run = m.run({"-config", cfg}, false, fallback_binary());

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
    auto messages = log_messages(run.err);
    int installed = logged_at(messages, "installed embedded fallback launcher: ");
    if (c.written) {
      EXPECT_EQ(read_file(jar), payload);
      struct stat st;
      ASSERT_EQ(::stat(jar.c_str(), &st), 0);
      // The mask drops the file type but keeps the set-id and sticky bits, so the mode has to be
      // exactly 0644.
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      ASSERT_NE(installed, -1) << run.err;
      EXPECT_EQ(messages[installed], "installed embedded fallback launcher: " + jar);
      // Written after the start line, and so while the run holds its lock.
      EXPECT_GT(installed, logged_at(messages, kStartLine));
    } else {
      EXPECT_EQ(installed, -1) << run.err;
      // When the jar in the data directory is the installed one, it must keep its content. When
      // the jar is in the launcher directory, no second one may appear.
      if (c.existing == "Launcher.jar")
        EXPECT_EQ(read_file(jar), "installed jar");
      else
        EXPECT_FALSE(fs::exists(jar));
    }
  }
}

TEST(FallbackLauncherTest, DefaultBuildWritesNone) {
  Machine m;
  std::string cfg = m.config();

  ProgramRun run = m.run({"-config", cfg});

  EXPECT_EQ(last_line(run.err), kNoEndpointsFailure);
  // Shows that the run got beyond the point where the other build writes its jar's notice after,
  // so the missing file is not just the result of an early end.
  EXPECT_NE(logged_at(log_messages(run.err), kStartLine), -1) << run.err;
  EXPECT_FALSE(fs::exists(m.at("Launcher.jar")));
  EXPECT_EQ(run.err.find("embedded fallback launcher"), std::string::npos) << run.err;
}

}  // namespace
