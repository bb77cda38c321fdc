// The `log` / `logs` command: a pod's build and container logs, printed once
// or followed, passed through unchanged as the deployment manager sends them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

struct LogsOptions {
  std::string podID;
  bool podGiven = false;  // an ID word stood in the words, even an empty one
  int64_t tail = 100;
  bool follow = false;
  bool timestamps = false;
};

// Decimal with an optional sign; 0 for anything else, clamped to the 64-bit
// range when it is too large.
int64_t ParseTailCount(std::string_view text);
// Reads the words left to right; the pod ID is left empty when none is given.
LogsOptions ParseLogsWords(const std::vector<std::string>& words);
// "follow=...&id=...&pod_id=...&tail=...&timestamps=..."
std::string LogsQuery(const LogsOptions& opts);

const std::vector<FlagSpec>& LogsFlags();
void PrintLogsUsage(std::ostream& out);

// `tw log <PodID> [-f|--follow] [-n|--tail=<lines>] [-t|--timestamps]`
base::Status RunLogs(const std::vector<std::string>& words);

}  // namespace tw::cmd
