// Links offered by failure dialogs: which ones can be offered, and what choosing one does.
#pragma once

#include <string>
#include <vector>

#include "progress/reporter.h"

namespace progress {

// The links whose Label is not blank and that have a URL or an Action, in their order.
std::vector<Link> actionableLinuxLinks(const std::vector<Link>& links);

// The chosen link's Action when it has one (its URL is then not opened); otherwise its URL,
// if any, is opened in the browser and the result is "".
std::string handleLinuxLink(const Link& link);

// Starts the first opener found on the search path (xdg-open, gio open, sensible-browser)
// with the URL and does not wait for it. Nothing happens when none is installed; the
// opener's own failure is ignored.
void openLinuxURL(const std::string& url);

}  // namespace progress
