// Files on disk as tar entries: the header from a file's own metadata and its
// content streamed from the file, for the deploy payload and `fs cp` uploads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// Files that held more than their entries announce when they were packed
// (they grew since their headers were made): the archive keeps the announced
// size, and the user is told once per file, however often the files are
// packed again (for the next server tried). Safe to use from a packing
// thread while another prints.
class GrowthNotes {
 public:
  // `path` held more than the `sent` bytes its entry carries.
  void Add(const std::string& path, int64_t sent);
  // The warnings of the files added since the last call, one a line.
  std::vector<std::string> Take();
  // Writes Take()'s lines to `out`.
  void Print(std::ostream& out);

 private:
  std::mutex mu_;
  std::set<std::string> said_;
  std::vector<std::string> pending_;
};

// Copies the file at `path` as the whole content of the current entry. A
// file that grew is cut to the announced size and added to `grown` (when
// given); one that cannot be opened or read, or that ends early, is an
// error (the archive cannot be completed).
base::Status WriteFileContent(base::TarWriter& tar, const std::string& path, GrowthNotes* grown);

}  // namespace tw::cmd
