// Interrupt and termination requests: ignored while a foreground child
// runs, and the temporaries they remove before the process ends.
#pragma once

#include <string>

namespace tw::platform {

// --- Interface ---

// Interrupt and termination requests (Ctrl-C, SIGTERM; on Windows the
// console's Ctrl-C, Ctrl-Break, close, log-off and shut-down events): ignored
// while a foreground child runs, then restored to what they were. On Windows
// a Ctrl-C that the console delivers only after the child has ended on it is
// still ignored, and a closing console waits for the child.
void IgnoreInterrupts();
void RestoreInterrupts();

// From now on an interrupt (Ctrl-C) ends the process as the system ends a
// console program on it, whatever a library or a compatibility layer would
// do otherwise: on Windows with STATUS_CONTROL_C_EXIT (after removing the
// registered temporaries), elsewhere by the signal itself.
void EndOnInterrupt();

// Temporary files that an interrupt or termination request (Ctrl-C,
// SIGTERM, a closed terminal) removes before the process ends, so that a
// cut-off download leaves nothing behind. Registered before the first byte
// is written; forgotten once the file is renamed into place or removed. A
// handful can be registered at once; the path is kept absolute.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt(const std::string& path);

}  // namespace tw::platform
