#include "progress/links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "fake_desktop.h"

namespace progress {
namespace {

using progresstest::FakeDesktop;
using Strings = std::vector<std::string>;

TEST(ActionableLinuxLinksTest, KeepsLabelledLinksWithATargetInOrder) {
  std::vector<Link> links = {
      {.Label = "Site", .URL = "https://a.invalid/"},
      {.Label = " \t", .URL = "https://blank.invalid/"},
      {.Label = "Nothing", .Color = "#ff0000"},
      {.Label = "Launch", .Action = "launch_existing"},
      {.Label = "", .Action = "unlabelled"},
      {.Label = " Both ", .URL = "https://b.invalid/", .Color = "#00ff00", .Action = "both"},
  };
  std::vector<Link> got = actionableLinuxLinks(links);
  Strings labels;
  for (const Link& l : got) labels.push_back(l.Label);
  EXPECT_EQ(labels, (Strings{"Site", "Launch", " Both "}));
  EXPECT_EQ(got[2].Color, "#00ff00");
  EXPECT_TRUE(actionableLinuxLinks({}).empty());
}

// Collects the processes started while it is open: each inherits the write end of a pipe,
// so the read end reaches its end only when all of them have exited. A fake desktop program
// has recorded its call by the time it exits.
class StartedProcesses {
 public:
  StartedProcesses() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
    if (::fcntl(write_, F_SETFD, 0) != 0) throw std::runtime_error("fcntl");
  }
  ~StartedProcesses() {
    closeWriteEnd();
    ::close(read_);
  }
  StartedProcesses(const StartedProcesses&) = delete;
  StartedProcesses& operator=(const StartedProcesses&) = delete;

  // Stops collecting and waits until every collected process has exited; false when one is
  // still running after the timeout.
  bool waitUntilAllExited(std::chrono::milliseconds timeout) {
    closeWriteEnd();
    pollfd p{.fd = read_, .events = POLLIN, .revents = 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    char byte;
    return ready == 1 && ::read(read_, &byte, 1) == 0;
  }

 private:
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

  int read_ = -1;
  int write_ = -1;
};

TEST(HandleLinuxLinkTest, TheActionWinsOverTheURL) {
  FakeDesktop desktop;
  desktop.install("xdg-open");
  StartedProcesses started;
  EXPECT_EQ(handleLinuxLink({.Label = "L", .URL = "https://a.invalid/", .Action = "launch_existing"}),
            "launch_existing");
  EXPECT_EQ(handleLinuxLink({.Label = "L"}), "");
  // A link that is opened closes the sequence and shows that the opener's call gets recorded
  // before the wait ends; nothing but it may have been called.
  EXPECT_EQ(handleLinuxLink({.Label = "Site", .URL = "https://last.invalid/"}), "");
  ASSERT_TRUE(started.waitUntilAllExited(std::chrono::seconds(10)));
  EXPECT_EQ(desktop.calls(), Strings{"xdg-open"});
  EXPECT_EQ(desktop.args("xdg-open"), Strings{"https://last.invalid/"});
}

TEST(HandleLinuxLinkTest, AURLIsOpenedWithTheFirstOpenerFound) {
  struct Case {
    Strings installed;
    std::string opener;
    Strings args;
  } cases[] = {
      {{"xdg-open", "gio", "sensible-browser"}, "xdg-open", {"https://a.invalid/x?y=1"}},
      {{"gio", "sensible-browser"}, "gio", {"open", "https://a.invalid/x?y=1"}},
      {{"sensible-browser"}, "sensible-browser", {"https://a.invalid/x?y=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    FakeDesktop desktop;
    for (const std::string& name : c.installed) desktop.install(name);
    EXPECT_EQ(handleLinuxLink({.Label = "Site", .URL = "https://a.invalid/x?y=1"}), "");
    ASSERT_TRUE(desktop.waitForCall(c.opener));
    EXPECT_EQ(desktop.args(c.opener), c.args);
    EXPECT_EQ(desktop.calls(), Strings{c.opener});
  }
}

TEST(HandleLinuxLinkTest, TheOpenerIsNotWaitedFor) {
  FakeDesktop desktop;
  desktop.install("xdg-open",
                  {.answer = "exec >/dev/null 2>&1 </dev/null; echo $$ > \"$log/pid\"; exec sleep 30"});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(handleLinuxLink({.Label = "Site", .URL = "https://a.invalid/"}), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(desktop.waitForCall("xdg-open"));
  // End the sleeping browser stand-in.
  std::string pid;
  for (int i = 0; i < 500 && pid.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = desktop.logText("pid");
  }
  ASSERT_FALSE(pid.empty());
  ::kill(std::stoi(pid), SIGTERM);
}

TEST(HandleLinuxLinkTest, WithoutAnOpenerNothingHappens) {
  FakeDesktop desktop;
  EXPECT_EQ(handleLinuxLink({.Label = "Site", .URL = "https://a.invalid/"}), "");
  EXPECT_EQ(desktop.calls(), Strings{});
}

}  // namespace
}  // namespace progress
