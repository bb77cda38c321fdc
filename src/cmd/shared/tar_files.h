// Files on disk as tar entries: the header from a file's own metadata and its
// content streamed from the file, for the deploy payload and `fs cp` uploads.
#pragma once

#include <string>

#include "base/error.h"
#include "base/tar.h"

namespace tw::cmd {

// --- Interface ---

// A header from the file's own metadata, links not followed: type, mode,
// size (regular files only), modification time rounded to the nearest
// second, empty link target; `name` is left for the caller. Where the system
// keeps no run bits (Windows), a writable regular file that starts with "#!"
// is a script and gets 0777 (0555 when read-only), as the POSIX layers of
// such systems report it. Sockets and other kinds a tar header cannot
// describe are errors, as is a path that cannot be examined.
base::Result<base::TarHeader> TarHeaderFromFile(const std::string& path);

// Copies the file at `path` as the whole content of the current entry. A
// file that grew is cut to the announced size; one that cannot be opened or
// read, or that ends early, is an error (the archive cannot be completed).
base::Status WriteFileContent(base::TarWriter& tar, const std::string& path);

}  // namespace tw::cmd
