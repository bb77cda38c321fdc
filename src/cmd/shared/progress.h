// When the commands draw progress lines.
#pragma once

namespace tw::cmd {

// --- Interface ---

// Whether a progress line may be drawn: standard error is a terminal where a
// person watches, and neither TW_NO_PROGRESS nor CI is set.
bool ProgressWanted();

}  // namespace tw::cmd
