// Writing files beneath a root directory without following a link out of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tw::platform {

// --- Interface ---

// A directory that files are written beneath without ever following a
// symbolic link met on the way: every element between the root and a new
// file must be a real directory, so nothing lands outside the root.
class BeneathDir {
 public:
  // A file being written into the tree under a temporary name in its
  // directory (TemporaryKind::Unpacked), which Commit renames to its own
  // name (replacing a file or link of that name, never writing through it):
  // nothing appears under the name before it is complete, even when the
  // process is killed. Dropped uncommitted, what was written is removed.
  class PendingFile {
   public:
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    base::Status Write(const char* data, size_t n);
    base::Status Commit();

   private:
    friend class BeneathDir;
    PendingFile() = default;
    void discard();
    NativeHandle dirFd_ = kNoHandle;
    NativeHandle fd_ = kNoHandle;
    std::string tmpName_;
    std::string name_;
    std::string shown_;   // the path for error texts
    std::string absTmp_;  // the registered temporary path
    int mode_ = 0;        // bits asked for (Windows keeps only read-only)
  };

  BeneathDir() = default;
  ~BeneathDir();
  BeneathDir(const BeneathDir&) = delete;
  BeneathDir& operator=(const BeneathDir&) = delete;

  // Creates `root` and its missing parents and opens it; the root itself is
  // taken as the user named it, links included.
  base::Status Open(const std::string& root);
  // Creates the directories `parts` (path elements below the root) that are
  // missing, each with `mode`.
  base::Status MakeDirs(const std::vector<std::string>& parts, int mode);
  // Starts a new file at `parts` below the root, created with `mode` (under
  // the file-creation mask; a file it replaces keeps its own bits); its
  // parent directories are made as needed, and the directory it goes in is
  // swept of stale temporaries (SweepStaleTemporaries). A directory of that
  // name is an error at once.
  base::Result<std::unique_ptr<PendingFile>> CreateFile(const std::vector<std::string>& parts, int mode);

 private:
  base::Result<NativeHandle> openDir(const std::vector<std::string>& parts, size_t count, int mode);
  // A PendingFile for `parts` with its directory open and its names set, the
  // file not yet created; shared by every system.
  base::Result<std::unique_ptr<PendingFile>> startFile(const std::vector<std::string>& parts);
  static void closeNative(NativeHandle h);
  NativeHandle rootFd_ = kNoHandle;
  // The directory opened last and its elements: an archive lists a
  // directory's files together, so most files go where the previous one
  // went. Nothing done here replaces a directory (a file is never renamed
  // over one), so the handle stays the directory it was checked to be.
  NativeHandle lastFd_ = kNoHandle;
  std::vector<std::string> lastParts_;
  std::string root_;
  std::string absRoot_;
};

}  // namespace tw::platform
