// When the commands draw progress lines.
#include "cmd/shared/progress.h"

#include "platform/platform.h"

namespace tw::cmd {

bool ProgressWanted() {
  if (!platform::IsTerminal(2)) return false;
  if (!platform::GetEnvOr("TW_NO_PROGRESS").empty()) return false;
  if (!platform::GetEnvOr("CI").empty()) return false;
  return true;
}

}  // namespace tw::cmd
