// The self-update command: replaces the running CLI, and a tunnel client
// beside it, with the verified builds published at the release base.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

// The words are ignored: it always installs what is published.
base::Status RunSelfUpdate(const std::vector<std::string>& args);
// Fails, saying how to update instead, when a package manager installed the
// tw in `dir`: its packages leave a word naming it in `dir`/installed-by
// (Windows) or `dir`/../share/tw/installed-by (Linux).
base::Status RefuseManagedInstall(const std::string& dir);

}  // namespace tw::cmd
