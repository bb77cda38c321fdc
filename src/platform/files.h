// Files by path and open files: metadata, listing, reading, writing with
// permission bits, renames and removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

// Whether files carry permission bits of their own (POSIX), or only a
// read-only flag from which modes are made up (Windows).
bool HasRunBits();

// A handle of the system: a file descriptor, or on Windows a HANDLE, in an
// integer wide enough for either; kNoHandle when there is none.
using NativeHandle = intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Files with permission bits fixed at creation.
// Creates `path` with `mode` holding `data`, only when nothing is there
// (ErrorKind::Exists otherwise): written under a temporary name beside it
// and renamed into place without replacing anything, so the file appears
// whole or not at all.
base::Status CreateExclusiveFile(const std::string& path, const std::string& data, int mode);
// Writes `data` to `path`, creating it with `mode` or truncating it; the mode
// of an existing file is set to `mode` too.
base::Status WriteFileMode(const std::string& path, const std::string& data, int mode);
// Writes `data` to a new temporary file beside `path` created with `mode`,
// then renames it over `path`: readers see the old or the new content, never
// a part. An interrupt removes the temporary.
base::Status WriteFileAtomic(const std::string& path, const std::string& data, int mode);

// Renames `from` to `to`, replacing a file there.
base::Status RenameOver(const std::string& from, const std::string& to);
// Renames `from` to `to` only when nothing is at `to` (ErrorKind::Exists
// otherwise), in one step: nothing created meanwhile is replaced.
base::Status RenameNoReplace(const std::string& from, const std::string& to);
// Removes a file, saying nothing when it cannot.
void RemoveQuietly(const std::string& path);
// Sets permission bits.
base::Status Chmod(const std::string& path, int mode);
// The bits a file created with `mode` would get under the process's
// file-creation mask (umask).
int NewFileMode(int mode);
// Creates a directory and its missing parents with `mode`.
base::Status MakeDirs(const std::string& path, int mode);

// Metadata of a path itself; a symbolic link is described, not followed.
struct FileInfo {
  enum class Kind { Regular, Directory, Symlink, CharDevice, BlockDevice, Fifo, Socket, Other };
  Kind kind = Kind::Other;
  int mode = 0;  // permission bits with set-user-ID, set-group-ID, sticky
  int64_t size = 0;
  int64_t mtimeSec = 0;   // modification time: seconds since the epoch ...
  int64_t mtimeNsec = 0;  // ... and nanoseconds within that second
  int64_t devmajor = 0;   // device numbers of a character or block device
  int64_t devminor = 0;
};
base::Result<FileInfo> Lstat(const std::string& path);
// The names in a directory, "." and ".." left out, in no particular order;
// the error of opening or reading it ("open DIR: Permission denied").
base::Result<std::vector<std::string>> ListDir(const std::string& path);
// Opens a file for reading and closes it again: the error of opening it, if
// any, before anything depends on its content.
base::Status CheckReadable(const std::string& path);

// Metadata of what a path names, symbolic links followed.
base::Result<FileInfo> Stat(const std::string& path);

// Which file a path names, links not followed: its device (volume) and its
// number there. Two paths name the same file when their identities are equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && number == o.number; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
// ErrorKind::NotFound when nothing is there.
base::Result<FileIdentity> IdentityOf(const std::string& path);

// An open regular file for streamed reading. Opening never waits: a pipe, a
// device, a socket or a folder (links followed) is refused at once with
// ErrorKind::NotRegular, so that no file named by a project can hang a read
// or pour endless bytes into it.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // ErrorKind::NotFound when there is no such file, NotRegular when it is
  // no regular file.
  base::Status Open(const std::string& path);
  // Up to `n` bytes; 0 at the end.
  base::Result<size_t> Read(char* buf, size_t n);
  void Close();

 private:
  NativeHandle handle_ = kNoHandle;
  std::string path_;
};

// Whole-file reads of regular files (InputFile): the file's bytes streamed
// into `sink` in order (an error from the sink stops the read and is
// returned), or at most `limit` bytes of it (a longer file fails with
// ErrorKind::TooLarge). ErrorKind::NotFound when the file does not exist,
// NotRegular when it is no regular file.
base::Status ReadFileTo(const std::string& path, const std::function<base::Status(const char*, size_t)>& sink);
base::Result<std::string> ReadFileLimited(const std::string& path, size_t limit);
// Whether anything is at `path` (a link counts, whatever it points to).
bool PathExists(const std::string& path);
// Whether `path` is a directory or a link to one.
bool IsDir(const std::string& path);
// Removes a file; a missing file is not an error.
base::Status RemoveFile(const std::string& path);
// Removes a directory only when it is empty (a link is not followed).
base::Status RemoveEmptyDir(const std::string& path);

// An open file for streamed writing, created exclusively with a mode.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path`; exclusive fails when it exists, otherwise it is truncated.
  base::Status Open(const std::string& path, int mode, bool exclusive);
  base::Status Write(const char* data, size_t n);
  // Flushes to the file system and closes; reports a failed close.
  base::Status Close();
  bool IsOpen() const { return fd_ != kNoHandle; }
  NativeHandle native() const { return fd_; }

 private:
  NativeHandle fd_ = kNoHandle;
  std::string path_;
  int mode_ = 0;
};

}  // namespace tw::platform
