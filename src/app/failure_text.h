// What the failure dialog says about an update that failed: the kind of failure, found by the
// typed details of the error's chain, and for each kind its main text and its details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace app {

enum class FailureKind {
  Network,      // no mirror answered usefully: ui.failure_message
  Proxy,        // the environment's proxy refused or could not be reached: "proxy"
  NoSpace,      // the disk is full (ENOSPC, EDQUOT): "no_space"
  Permission,   // the data directory cannot be written (EACCES, EPERM, EROFS): "permission"
  Certificate,  // a server's certificate was refused, often a wrong clock: "certificate"
  Unavailable,  // another channel, or no runtime for this platform: "unavailable"
  Unverified,   // the document was refused by its signature: "unverified"
};

// The kind of err: the first kind of this order whose detail appears anywhere in the chain
// (so across every mirror's history): no space, permission, proxy, certificate, unverified,
// unavailable; network otherwise. What the disk or the data directory refuses is told before
// what a mirror did, since no mirror can help with it.
FailureKind ClassifyFailure(const base::Error& err);

// The key under "ui"."failure_messages" of a kind ("" for the network's, ui.failure_message).
std::string_view failureKindKey(FailureKind kind);

// Where the run stood when it failed, for the details.
struct FailureSite {
  std::string dataDir;  // the data directory ("" when not known yet)
  std::string logPath;  // today's updater log ("" when none is open)
  // Bytes the update still had to write, when known (the document's sizes); 0: unknown.
  int64_t neededBytes = 0;
  // Bytes free for an unprivileged user on the data directory's file system; none: unknown.
  std::optional<int64_t> freeBytes;
};

// Free bytes for an unprivileged user on the file system of path (or of the nearest existing
// directory above it); none when it cannot be told.
std::optional<int64_t> freeBytesAt(const std::string& path);

struct FailureText {
  std::string message;  // the main text
  std::string details;  // lines under it: the short cause and where the log is
};

// The dialog's texts for err. Network: details start with "Ошибка: <mirror>" when the error
// names the last mirror tried (failureDiagnostic), then the short cause, then "Журнал: <log>";
// the other kinds give a cause fit for the kind (the directory and the space needed, the
// command that gives the directory back, the computer's clock, the channel or platform).
FailureText failureText(const base::Error& err, const config::UIConfig& ui, const FailureSite& site);

// "sudo chown -R "$USER": '<dir>'", the command that gives a data directory that root took
// back to the player.
std::string chownCommand(const std::string& dir);

}  // namespace app
