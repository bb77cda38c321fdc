// Operating-system specifics behind one header. posix.cpp implements it for
// Linux and the BSDs/macOS; windows.cpp is the Windows build's counterpart.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

// The command line as UTF-8 words, the program's name first, once the
// standard streams are ready for UTF-8 text: `argv` itself where the system
// passes UTF-8; on Windows the words the system holds in UTF-16, with a
// console window written in UTF-16 and redirected output byte for byte.
std::vector<std::string> StartProcess(int argc, char** argv);

// ".exe" on Windows, empty elsewhere.
const char* ExecutableSuffix();
// The separator the system writes between the parts of a path ("\\" on
// Windows, which reads "/" as well).
char PathSeparator();

// Paths as strings. Joins with the system's separator ("/", or "\\" on
// Windows); a separator already ending `a` is kept as it is.
std::string JoinPath(const std::string& a, const std::string& b);
// The part after the last separator ("" for a path ending in one).
std::string BaseName(const std::string& path);
// The part before the last separator ("." when there is none).
std::string DirName(const std::string& path);
// Whether `path` names a place without the working directory: it begins at
// the root ("/"), or on Windows at a drive's root ("C:\\"), at the current
// drive's root ("\\") or on a share ("\\\\server").
bool IsAbsolutePath(const std::string& path);
// Whether files carry permission bits of their own (POSIX), or only a
// read-only flag from which modes are made up (Windows).
bool HasRunBits();
// Lower-case short names of the running system and processor, as release
// asset names use them: "linux", "darwin", "windows", "freebsd"; "amd64",
// "arm64", "386".
const char* OSName();
const char* ArchName();

// Whether a word that holds a colon is still plainly a local path on this
// system: on Windows a drive path ("C:\x", "c:/x"), a UNC path
// ("\\server\share") or one starting ".\" or "..\"; nowhere else.
bool IsLocalPathWord(const std::string& word);
// Why this system cannot hold a file named `element` (one path element), or
// "" when it can. Windows reserves device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with any extension) and refuses < > : " | ? * \, control
// characters and a final dot or space; POSIX takes every name.
std::string NameProblem(const std::string& element);
// Whether file names are Unicode text (Windows, UTF-16) rather than bytes
// (POSIX): a name from elsewhere, an archive's, must then be read as UTF-8
// text to be written with its letters.
bool NamesAreText();
// Whether the file system takes names that differ only in letter case for
// one name (Windows), and `s` as it compares names: unchanged where letter
// case counts, upper-cased as Windows compares them where it does not.
bool FoldsCase();
std::string FoldCase(const std::string& s);
// Path of the running executable as the system reports it (links not resolved).
base::Result<std::string> ExecutablePath();
// The absolute path with every symbolic link in it resolved; fails when a
// part of it does not exist.
base::Result<std::string> ResolveLinks(const std::string& path);
// The user's home directory.
base::Result<std::string> HomeDir();
base::Result<std::string> HostName();
int64_t ProcessID();
// Whether a process with this ID is alive (or cannot be told to be dead).
bool ProcessAlive(int64_t pid);

// Environment: nullopt when unset.
std::optional<std::string> GetEnv(const std::string& name);
// Empty when unset.
std::string GetEnvOr(const std::string& name);
bool SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Network settings of the system, for the HTTP client.
// Whether TLS roots come from the system's certificate store, which the TLS
// library does not find by itself (Windows); elsewhere the library's own
// default locations are the system's roots.
bool TlsRootsFromSystemStore();
// The proxy the system's settings name for `url` ("host:port" or a proxy
// URL), or empty: direct, or no such settings (only Windows has them; the
// environment's proxy variables are read by the HTTP client everywhere).
std::string SystemProxyFor(const std::string& url);

// Local time broken down (uses the process's time zone).
std::tm LocalTime(std::time_t t);
// The abbreviation of the time zone of a LocalTime result, as dates show it
// ("UTC", "CET", "PDT"); on Windows from TZ when set, else from the system's
// zone.
std::string ZoneAbbreviation(const std::tm& tm);

// The system's words for the last failed socket call of this thread (errno,
// or WSAGetLastError on Windows), "" when none is recorded; cleared first by
// ClearSocketError.
void ClearSocketError();
std::string LastSocketError();

// Opens a URL with the desktop's handler: started, not waited for.
base::Status OpenURL(const std::string& url);

// Whether the standard stream fd (0, 1, 2) is a terminal.
bool IsTerminal(int fd);
// Reads one line from the terminal on standard input without echoing it;
// the line end is not part of the result and is not echoed either.
base::Result<std::string> ReadPasswordLine();

// How a child's standard stream is wired.
enum class Stream { Inherit, Null, Capture };

struct ProcessOptions {
  Stream stdin_mode = Stream::Inherit;   // Capture is not supported for stdin
  Stream stdout_mode = Stream::Inherit;
  Stream stderr_mode = Stream::Inherit;
};

struct ProcessResult {
  int exit_code = 0;          // exit status, or 128 + signal number
  bool signaled = false;      // ended by a signal rather than an exit status
  std::string stdout_data;    // when stdout_mode == Capture
};

// Runs argv[0] (looked up on PATH when it holds no separator) with the given
// arguments — never through a shell — and waits for it. The child gets the
// default disposition for every signal, whatever the parent ignores.
base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                       const ProcessOptions& options = {});

// Looks a program name up on PATH; empty when not found.
std::string LookPath(const std::string& name);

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

// A handle of the system: a file descriptor, or on Windows a HANDLE, in an
// integer wide enough for either; kNoHandle when there is none.
using NativeHandle = intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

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
    NativeHandle dir_fd_ = kNoHandle;
    NativeHandle fd_ = kNoHandle;
    std::string tmp_name_;
    std::string name_;
    std::string shown_;     // the path for error texts
    std::string abs_tmp_;   // the registered temporary path
    int mode_ = 0;          // bits asked for (Windows keeps only read-only)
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
  base::Result<std::unique_ptr<PendingFile>> CreateFile(const std::vector<std::string>& parts,
                                                        int mode);

 private:
  base::Result<NativeHandle> openDir(const std::vector<std::string>& parts, size_t count, int mode);
  // A PendingFile for `parts` with its directory open and its names set, the
  // file not yet created; shared by every system.
  base::Result<std::unique_ptr<PendingFile>> startFile(const std::vector<std::string>& parts);
  static void closeNative(NativeHandle h);
  NativeHandle root_fd_ = kNoHandle;
  // The directory opened last and its elements: an archive lists a
  // directory's files together, so most files go where the previous one
  // went. Nothing done here replaces a directory (a file is never renamed
  // over one), so the handle stays the directory it was checked to be.
  NativeHandle last_fd_ = kNoHandle;
  std::vector<std::string> last_parts_;
  std::string root_;
  std::string abs_root_;
};

class OutputFile;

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

// The temporaries of this program: every file it writes for the user takes
// its name only when complete, and is written until then under a name made
// here, in the same directory: "." + the file's name + "." + a random
// decimal number (at most 10 digits) + the suffix of its kind. The one
// definition for the code that makes them and the sweep that removes those
// a killed run left.
enum class TemporaryKind {
  Whole,     // ".tmp": a small file written whole at once (WriteFileAtomic)
  Partial,   // ".part": a download streamed to disk (backup)
  Download,  // ".download": a release asset until its digest is checked
  Unpacked,  // ".tw-part": a file unpacked from an archive (BeneathDir)
};
std::string TemporaryName(const std::string& name, TemporaryKind kind, uint32_t random);
// Whether `name` (one path element) is a name TemporaryName makes.
bool IsTemporaryName(const std::string& name);
// Removes from the directory `dir` what a run killed outright (no handler
// runs) left of its temporaries: files named as IsTemporaryName says,
// regular files only (a link is never followed or removed), last written
// before this process started, and held open by no process, so that the
// live temporary of a run under way beside this one stays. Nothing else is
// touched and nothing is reported. A directory is listed once a process,
// however often it is asked for; the temporaries made beside a file sweep
// their directory first.
void SweepStaleTemporaries(const std::string& dir);
// Creates and opens a TemporaryName of `kind` beside `path` with `mode`,
// registered for removal on an interrupt (RemoveOnInterrupt) until the
// caller forgets it; returns its path. The directory is swept first
// (SweepStaleTemporaries).
base::Result<std::string> OpenTemporaryBeside(const std::string& path, TemporaryKind kind, int mode,
                                              OutputFile* file);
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
  int mode = 0;           // permission bits with set-user-ID, set-group-ID, sticky
  int64_t size = 0;
  int64_t mtime_sec = 0;  // modification time: seconds since the epoch ...
  int64_t mtime_nsec = 0; // ... and nanoseconds within that second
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

// An open file for streamed reading.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // ErrorKind::NotFound when there is no such file.
  base::Status Open(const std::string& path);
  // Up to `n` bytes; 0 at the end.
  base::Result<size_t> Read(char* buf, size_t n);
  void Close();

 private:
  NativeHandle handle_ = kNoHandle;
  std::string path_;
};

// Whole-file reads: the file's bytes streamed into `sink` in order (an
// error from the sink stops the read and is returned), or at most `limit`
// bytes of it (a longer file fails). ErrorKind::NotFound when the file does
// not exist; a directory is an error.
base::Status ReadFileTo(const std::string& path, const std::function<base::Status(const char*, size_t)>& sink);
base::Result<std::string> ReadFileLimited(const std::string& path, size_t limit);
base::Result<std::string> ReadFile(const std::string& path);
// Whether anything is at `path` (a link counts, whatever it points to).
bool PathExists(const std::string& path);
// Whether `path` is a directory or a link to one.
bool IsDir(const std::string& path);
// Removes a file; a missing file is not an error.
base::Status RemoveFile(const std::string& path);
// Removes a directory only when it is empty (a link is not followed).
base::Status RemoveEmptyDir(const std::string& path);
// The working directory.
base::Result<std::string> CurrentDir();
// `path` made absolute against the working directory and normalised ("."
// and ".." elements resolved as text, links untouched); `path` itself when
// that cannot be done.
std::string AbsolutePath(const std::string& path);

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
  bool is_open() const { return fd_ != kNoHandle; }

 private:
  NativeHandle fd_ = kNoHandle;
  std::string path_;
  int mode_ = 0;
};

}  // namespace tw::platform
