// Start, stop and restart of a pod's container, reachable as `tw pod <action>`
// and directly as `tw start|stop|restart`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

// Sends the action ("start", "stop" or "restart") for the ID among the words,
// or for the working directory's deployment when the words name none.
base::Status performLifecycleAction(const std::string& action, const std::vector<std::string>& words);

}  // namespace tw::cmd
