// The `log` / `logs` command: a pod's build and container logs, printed once
// or followed, passed through unchanged as the deployment manager sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::cmd {

// --- Interface ---

struct logsOptions {
  std::string podID;
  bool podGiven = false;  // an ID word stood in the words, even an empty one
  int64_t tail = 100;
  bool follow = false;
  bool timestamps = false;
  bool help = false;  // -h / --help was given: print the usage, send nothing
};

// Decimal with an optional sign; 0 for anything else, clamped to the 64-bit
// range when it is too large.
int64_t parseTailCount(std::string_view text);
// Reads the words left to right; the pod ID is left empty when none is given.
logsOptions parseLogsWords(const std::vector<std::string>& words);
// "follow=...&id=...&pod_id=...&tail=...&timestamps=..."
std::string logsQuery(const logsOptions& opts);

// `tw log <PodID> [-f|--follow] [-n|--tail=<lines>] [-t|--timestamps]`
base::Status RunLogs(const std::vector<std::string>& words);

}  // namespace tw::cmd
