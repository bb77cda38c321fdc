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
void printSelfUpdateUsage(std::ostream& out);

}  // namespace tw::cmd
