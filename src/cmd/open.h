// The `open` command: opens a deployment's primary public name in the
// browser.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

// `tw open [DeploymentID]`: without an ID, the working directory's
// deployment.
base::Status RunOpen(const std::vector<std::string>& words);
// Whether a name the server gave can stand as the host of an https address:
// letters, digits, "-" and "." only, with at most one ":port" after it, so
// that nothing in it reaches the browser opener as more than a host.
bool UsableHostName(const std::string& domain);

}  // namespace tw::cmd
