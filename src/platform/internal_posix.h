// What the POSIX files of the platform layer share among themselves: errors
// from errno, whole writes, file metadata, and the mark of a temporary
// being written. POSIX build only; no caller outside src/platform/ sees it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace tw::platform {

// --- Interface ---

// The error of a failed call: "OP PATH: the system's words", NotFound for
// ENOENT and Exists for EEXIST.
base::Error ErrnoError(const std::string& op, const std::string& path, int err);
// Writes all `n` bytes to `fd`, again after an interrupted call.
base::Status WriteAll(int fd, const char* data, size_t n, const std::string& path);
// The FileInfo of what `st` describes.
FileInfo InfoFrom(const struct stat& st);
// Marks the temporary open as `fd` as being written (the ledger's sweep
// leaves it alone).
void MarkLive(int fd);

}  // namespace tw::platform
