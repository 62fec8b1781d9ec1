/*
 * Filters the links a failure dialog can offer and carries out the chosen one, either by handing
 * its Action back to the caller or by opening its URL in a detached program.
 */
#include "progress/links.h"

#include "base/process.h"
#include "base/strings.h"

namespace progress {

std::vector<Link> actionableLinuxLinks(const std::vector<Link>& links) {
  std::vector<Link> actionable;
  for (const Link& link : links) {
    if (base::TrimSpace(link.Label).empty()) continue;
    if (link.URL.empty() && link.Action.empty()) continue;
    actionable.push_back(link);
  }
  return actionable;
}

std::string handleLinuxLink(const Link& link) {
  if (!link.Action.empty()) return link.Action;
  if (!link.URL.empty()) openLinuxURL(link.URL);
  return "";
}

void openLinuxURL(const std::string& url) {
  struct Opener {
    const char* program;
    std::vector<std::string> args;
  };
  const Opener openers[] = {
      {"xdg-open", {url}},
      {"gio", {"open", url}},
      {"sensible-browser", {url}},
  };
  for (const Opener& opener : openers) {
    auto path = base::LookPath(opener.program);
    // Being found on the search path decides the choice: the first opener found is started and the
    // later ones are not tried.
    if (!path) continue;
    base::StartDetached(*path, opener.args);
    return;
  }
}

}  // namespace progress
