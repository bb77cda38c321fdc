// POSIX implementation of the platform layer (Linux first; the BSDs and macOS
// share almost all of it).
#include "platform/platform.h"

#include "base/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>  // major, minor
#endif
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <iostream>
#include <random>
#include <set>

// Carries out the platform calls with POSIX system calls and turns a failed call's errno into a
// base::Error through errnoError. Child processes go through spawn, which looks the program up and
// wires its streams; RunProcess then drains and waits. New files are guarded in two ways: a table
// of temporary paths that a signal handler unlinks, and a shared lock that tells a later run's
// sweep that a temporary is still in use. BeneathDir brings both together: it walks down from an
// open root directory, writes under a temporary name, and renames on Commit.
extern char** environ;

namespace tw::platform {
namespace {

// Takes the error number as an argument so that a caller can save errno before cleaning up. With
// "open", "a.txt" and ENOENT the text is "open a.txt: No such file or directory" and the kind
// NotFound; an empty path is left out together with its space.
base::Error errnoError(const std::string& op, const std::string& path, int err) {
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": ";
  msg += std::strerror(err);
  const base::ErrorKind kind = err == ENOENT   ? base::ErrorKind::NotFound
                               : err == EEXIST ? base::ErrorKind::Exists
                                               : base::ErrorKind::Generic;
  return base::Error(msg, kind);
}

#if defined(__APPLE__)
constexpr const char* kOSName = "darwin";
constexpr const char* kURLOpener = "open";
#elif defined(__FreeBSD__)
constexpr const char* kOSName = "freebsd";
constexpr const char* kURLOpener = "xdg-open";
#else
constexpr const char* kOSName = "linux";
constexpr const char* kURLOpener = "xdg-open";
#endif

#if defined(__x86_64__)
constexpr const char* kArchName = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArchName = "arm64";
#elif defined(__i386__)
constexpr const char* kArchName = "386";
#elif defined(__arm__)
constexpr const char* kArchName = "arm";
#else
constexpr const char* kArchName = "unknown";
#endif

// The signals whose disposition a child must start from scratch with.
constexpr int kResetSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE};

// Empties the C++ stream first and the C one second, because cout may pass its bytes on to
// stdout's buffer.
void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

// A write may take fewer bytes than offered, so the loop moves on by what was taken until nothing
// is left. EINTR means nothing was written yet and the same bytes are tried again. On an error,
// the bytes already written stay in the file.
base::Status writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return base::OK;
}

}  // namespace

const char* ExecutableSuffix() { return ""; }
char PathSeparator() { return '/'; }
bool HasRunBits() { return true; }
bool IsLocalPathWord(const std::string&) { return false; }
std::string NameProblem(const std::string&) { return ""; }
bool TlsRootsFromSystemStore() { return false; }
std::string SystemProxyFor(const std::string&) { return ""; }

bool NamesAreText() { return false; }

bool FoldsCase() { return false; }
std::string FoldCase(const std::string& s) { return s; }
const char* OSName() { return kOSName; }
const char* ArchName() { return kArchName; }

std::vector<std::string> StartProcess(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

base::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return errnoError("readlink", "/proc/self/exe", errno);
  buf.resize(static_cast<size_t>(n));
  // Linux adds this suffix to the link's text when the running program's file has been unlinked,
  // for example when it was replaced during an update. Cutting it gives back the path the program
  // was started from.
  const std::string deleted = " (deleted)";
  if (buf.size() > deleted.size() && buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0) {
    buf.resize(buf.size() - deleted.size());
  }
  return buf;
}

base::Result<std::string> ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errnoError("realpath", path, errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

base::Result<std::string> HomeDir() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  return base::Error("$HOME is not defined");
}

base::Result<std::string> HostName() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return errnoError("gethostname", "", errno);
  // gethostname may leave a name that was cut short without a terminator, so one is forced in
  // before the buffer is read as a string.
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

int64_t ProcessID() { return static_cast<int64_t>(::getpid()); }

// Signal 0 checks for the process without sending anything. EPERM means that it exists but belongs
// to someone else, so it counts as alive. Zero and negative numbers are refused first, since kill
// takes them for process groups. A child that has ended but has not been waited for still counts
// as alive.
bool ProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

// Keeps a variable that is unset (nullopt) apart from one set to the empty string; GetEnvOr drops
// that difference.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnvOr(const std::string& name) { return GetEnv(name).value_or(""); }

bool SetEnv(const std::string& name, const std::string& value) {
  // A zero byte would cut the name short at c_str(), and setenv itself refuses an empty name or
  // one with "=".
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

std::string ZoneAbbreviation(const std::tm& tm) {
  char zone[64] = "";
  std::strftime(zone, sizeof zone, "%Z", &tm);
  return zone;
}

// A name with a slash is returned as it is, without a check, so a missing file shows up when it is
// started. Otherwise the first executable regular file along PATH wins, and "" means none was
// found.
std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = GetEnvOr("PATH");
  size_t pos = 0;
  // The test is <= so that an empty last entry is still seen: for "/bin:" the second round has pos
  // 5, equal to the size, and yields "". An empty entry means the working directory, and so does
  // an unset PATH, which gives one round with an empty entry.
  while (pos <= path.size()) {
    size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string dir = path.substr(pos, next - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    pos = next + 1;
  }
  return "";
}

namespace {

// Spawns argv with the child's streams wired as asked. *capture_fd receives
// the read end of the stdout pipe when stdout is captured.
base::Result<pid_t> spawn(const std::vector<std::string>& argv, const ProcessOptions& options,
                          int* capture_fd) {
  if (argv.empty()) return base::Error("no program to run");
  std::string program = LookPath(argv[0]);
  if (program.empty()) {
    return base::Error("exec: " + base::Quote(argv[0]) + ": executable file not found in $PATH",
                       base::ErrorKind::NotFound);
  }
  // The pointers borrow the strings of argv, which must stay unchanged until posix_spawn returns.
  // The child sees argv[0] as the caller wrote it, not the path that LookPath found.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kResetSignals) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  // Ignored signals and the signal mask survive an exec, so after IgnoreInterrupts a child would
  // otherwise start deaf to SIGINT and SIGTERM. The two flags set below are what make posix_spawn
  // apply these attributes.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int pipefd[2] = {-1, -1};
  auto wireNull = [&](int fd, int flags) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0);
  };
  if (options.stdin_mode == Stream::Null) wireNull(0, O_RDONLY);
  if (options.stderr_mode == Stream::Null) wireNull(2, O_WRONLY);
  if (options.stdout_mode == Stream::Null) wireNull(1, O_WRONLY);
  if (options.stdout_mode == Stream::Capture) {
    // Both ends close on exec, so the child keeps just the copy that dup2 makes as its descriptor
    // 1; dup2 does not pass the close-on-exec flag on to the copy.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return errnoError("pipe", "", errno);
    }
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  }

  // Output still buffered here would otherwise appear after the child's, although it was printed
  // before.
  flushStdout();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end: while any copy of it is open, the read loop in RunProcess
  // would not reach the end of the output.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  // posix_spawn returns the error number itself and does not report it through errno, hence
  // strerror(rc) and not errnoError.
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    return base::Error("fork/exec " + program + ": " + std::strerror(rc),
                       rc == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Generic);
  }
  // The caller now owns the read end and has to close it; the value is -1 when stdout is not
  // captured.
  if (capture_fd != nullptr) *capture_fd = pipefd[0];
  return pid;
}

}  // namespace

base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                       const ProcessOptions& options) {
  int capture = -1;
  auto pid = spawn(argv, options, &capture);
  if (!pid) return pid.error();
  ProcessResult result;
  // The pipe is drained before the wait. In the other order a child that writes more than the pipe
  // holds would block on its output while this process blocks on the child.
  if (capture >= 0) {
    char buf[8192];
    while (true) {
      ssize_t n = ::read(capture, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.stdout_data.append(buf, static_cast<size_t>(n));
    }
    ::close(capture);
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return errnoError("wait", "", errno);
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell's convention: a child ended by SIGTERM (15) gives 143, one ended by SIGINT
    // (2) gives 130. The signaled flag tells this apart from a program that itself exits with such
    // a code.
    result.exit_code = 128 + WTERMSIG(status);
    result.signaled = true;
  }
  return result;
}

void ClearSocketError() { errno = 0; }

std::string LastSocketError() { return errno != 0 ? std::strerror(errno) : ""; }

base::Status OpenURL(const std::string& url) {
  ProcessOptions options;
  options.stdin_mode = Stream::Null;
  options.stdout_mode = Stream::Null;
  options.stderr_mode = Stream::Null;
  auto pid = spawn({kURLOpener, url}, options, nullptr);
  if (!pid) return pid.error();
  return base::OK;  // not waited for: the opener outlives nothing we care about
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// Reads standard input with echo off when it is a terminal, and plainly when tcgetattr fails, as
// it does on a pipe. The end of input closes a line just as a newline does, so input that ends at
// once gives an empty line and not an error.
base::Result<std::string> ReadPasswordLine() {
  struct termios old {};
  bool restore = ::tcgetattr(0, &old) == 0;
  if (restore) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ICANON keeps line editing such as backspace, and ISIG keeps the interrupt key working while
    // nothing is echoed.
    quiet.c_lflag |= ICANON | ISIG;
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  base::Status err;
  while (true) {
    char c;
    // One byte at a time, so that whatever follows the newline stays unread for the next reader of
    // standard input.
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errnoError("read", "password", errno);
      break;
    }
    if (n == 0 || c == '\n') break;
    line += c;
  }
  // Must come before both returns below, or the user's terminal would be left without echo after a
  // failed read.
  if (restore) ::tcsetattr(0, TCSAFLUSH, &old);
  if (err) return *err;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

struct sigaction g_savedInt, g_savedTerm;

// Registered temporary files. The signal handler may only read what is
// fully written: a slot's path is filled before its state becomes armed.
constexpr int kTempSlots = 16;
// A slot goes 0, 1, 2 when registered and 2, 1, 0 when released. State 1 belongs to the thread
// that won the exchange, and the handler passes over it, so it does not unlink a half-written
// path. The path holds at most 4095 bytes and its terminator.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 armed
  char path[4096];
};
TempSlot g_temps[kTempSlots];
constexpr int kRemoveSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Restricted to calls that are allowed in a signal handler. The signal is blocked while its
// handler runs, so the raised one is delivered on return, now with the default action: the process
// ends by that signal and its parent can see so.
void removeTempsAndDie(int sig) {
  for (auto& slot : g_temps) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installRemovalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kRemoveSignals) {
      struct sigaction old {};
      // A signal that was ignored stays ignored, so a run meant to outlive its terminal is not
      // ended by this handler. The choice is made once, at the first registration, and is not
      // looked at again.
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // e.g. nohup
      struct sigaction sa {};
      sa.sa_handler = removeTempsAndDie;
      ::sigemptyset(&sa.sa_mask);
      // Blocks the other removal signals while one is being handled, so that a second one cannot
      // end the process halfway through the table.
      for (int s : kRemoveSignals) ::sigaddset(&sa.sa_mask, s);
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

std::string absolutePath(const std::string& path) { return AbsolutePath(path); }

}  // namespace

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // On this system a path is its bytes: native() is the same text, unconverted.
  return ec ? path : abs.lexically_normal().native();
}

void EndOnInterrupt() {}  // the default disposition of SIGINT does just that

// Saves the dispositions that RestoreInterrupts puts back. There is one saved set, so the calls go
// in pairs and do not nest: a second call before the restore would save "ignored" as the earlier
// state.
void IgnoreInterrupts() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  ::sigaction(SIGINT, &ign, &g_savedInt);
  ::sigaction(SIGTERM, &ign, &g_savedTerm);
}

void RestoreInterrupts() {
  ::sigaction(SIGINT, &g_savedInt, nullptr);
  ::sigaction(SIGTERM, &g_savedTerm, nullptr);
}

// Best effort: a path too long for a slot, or a 17th path while 16 are registered, is silently
// left out, and an interrupt then leaves that file behind. The path is made absolute so that the
// handler finds the file even after a change of working directory.
void RemoveOnInterrupt(const std::string& path) {
  const std::string abs = absolutePath(path);
  if (abs.size() >= sizeof(TempSlot::path)) return;
  installRemovalHandlers();
  for (auto& slot : g_temps) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, abs.c_str(), abs.size() + 1);
    slot.state.store(2);
    return;
  }
}

// Finds the slot by the text of the absolute path, so a relative path must be given under the same
// working directory as at registration. The exchange makes sure that a slot is emptied by one
// thread, even when two forget the same path.
void ForgetOnInterrupt(const std::string& path) {
  const std::string abs = absolutePath(path);
  for (auto& slot : g_temps) {
    int expected = 2;
    if (slot.state.load() != 2 || abs != slot.path) continue;
    if (slot.state.compare_exchange_strong(expected, 1)) slot.state.store(0);
  }
}

base::Status RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", to, errno);
  return base::OK;
}

// Tries three ways in turn, from the strongest to the weakest: a rename that refuses a taken name,
// a hard link followed by dropping the old name, and a look followed by a plain rename. A taken
// name gives an error of kind Exists in each of them.
base::Status RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return base::OK;
  // These three errors say that the kernel or the file system does not know the flag, so the next
  // way is tried. Anything else, EEXIST included, is the real answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errnoError("rename", to, errno);
#endif
  // A second name that only succeeds where none is, then the first dropped.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return base::OK;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errnoError("rename", to, errno);
  // A file system without links (FAT): look, then rename, which leaves a
  // moment in which another process could take the name.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return errnoError("rename", to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", to, errno);
  return base::OK;
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

base::Status Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errnoError("chmod", path, errno);
  return base::OK;
}

int NewFileMode(int mode) {
  // The mask can only be read by setting it; it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // For example, 0666 under a mask of 022 gives 0644.
  return mode & ~static_cast<int>(mask);
}

base::Status MakeDirs(const std::string& path, int mode) {
  if (path.empty()) return base::OK;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::OK;
    return base::Error("mkdir " + path + ": not a directory");
  }
  std::filesystem::path p(path);
  // Parents are made first, by recursion. "a/b" goes up to "a", which has no parent path and ends
  // it; the root is its own parent, which the second test stops.
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto err = MakeDirs(p.parent_path().native(), mode)) return err;
  }
  // EEXIST is no failure: another process may have made the directory since the stat above. A
  // trailing slash ends here as well: for "a/b/" the parent path is "a/b", which the recursion has
  // just made.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return errnoError("mkdir", path, errno);
  }
  return base::OK;
}

namespace {

FileInfo infoFrom(const struct stat& st) {
  FileInfo info;
  using Kind = FileInfo::Kind;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: info.kind = Kind::Regular; break;
    case S_IFDIR: info.kind = Kind::Directory; break;
    case S_IFLNK: info.kind = Kind::Symlink; break;
    case S_IFCHR: info.kind = Kind::CharDevice; break;
    case S_IFBLK: info.kind = Kind::BlockDevice; break;
    case S_IFIFO: info.kind = Kind::Fifo; break;
    case S_IFSOCK: info.kind = Kind::Socket; break;
    default: info.kind = Kind::Other; break;
  }
  // The low twelve bits: the permissions with the set-user-ID, set-group-ID and sticky bits. The
  // file type, held in the bits above, has gone into kind.
  info.mode = static_cast<int>(st.st_mode & 07777);
  info.size = static_cast<int64_t>(st.st_size);
#if defined(__APPLE__)
  info.mtime_sec = static_cast<int64_t>(st.st_mtimespec.tv_sec);
  info.mtime_nsec = static_cast<int64_t>(st.st_mtimespec.tv_nsec);
#else
  info.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
  if (info.kind == Kind::CharDevice || info.kind == Kind::BlockDevice) {
    info.devmajor = static_cast<int64_t>(major(st.st_rdev));
    info.devminor = static_cast<int64_t>(minor(st.st_rdev));
  }
  return info;
}

}  // namespace

// Describes a symbolic link itself, where Stat describes what the link leads to and fails when
// that is missing.
base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errnoError("lstat", path, errno);
  return infoFrom(st);
}

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
  return infoFrom(st);
}

InputFile::~InputFile() { Close(); }

// Lets go of a file opened earlier before trying the new one, so after a failed open the object is
// closed.
base::Status InputFile::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path, errno);
  handle_ = fd;
  path_ = path;
  return base::OK;
}

// May return fewer bytes than asked for; 0 for a nonzero n is the end of the file, so callers read
// until then.
base::Result<size_t> InputFile::Read(char* buf, size_t n) {
  if (handle_ < 0) return base::Error("read " + path_ + ": file is not open");
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errnoError("read", path_, errno);
  }
}

void InputFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

base::Status RemoveFile(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
  return base::OK;
}

base::Status RemoveEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errnoError("remove", path, errno);
  return base::OK;
}

base::Result<std::string> CurrentDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return errnoError("getwd", "", errno);
    // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and so on, until
    // it does.
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return errnoError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and just the error sets errno.
    // Clearing it before each call keeps a stale value from being taken for a failed read.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return errnoError("read", path, err);
  return names;
}

base::Status CheckReadable(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting until some process writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errnoError("open", path, errno);
  ::close(fd);
  return base::OK;
}

// --- Stale temporaries ---

namespace {

// When this process started, near enough: before anything it writes.
const struct timespec g_started = [] {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

std::mutex g_sweptMu;
// Directories swept by this process, by device and inode, so that two spellings of one path count
// as one directory.
std::set<std::pair<dev_t, ino_t>> g_swept;

// A temporary being written holds a shared lock for as long as it is open:
// a sweeping run that cannot take the lock exclusively leaves it alone, so a
// run under way beside it keeps its file however long it stalls.
void markLive(int fd) { (void)::flock(fd, LOCK_SH | LOCK_NB); }

bool writtenBeforeStart(const struct stat& st) {
  const FileInfo info = infoFrom(st);
  return info.mtime_sec < g_started.tv_sec ||
         (info.mtime_sec == g_started.tv_sec && info.mtime_nsec < g_started.tv_nsec);
}

// Removes `name` in `dirfd` when it is a regular file, older than this
// process and open nowhere; a link is never opened through.
void removeIfStale(int dirfd, const char* name) {
  struct stat before;
  // A first look that opens nothing, so links, devices and new files are passed over without being
  // touched.
  if (::fstatat(dirfd, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
      !writtenBeforeStart(before)) {
    return;
  }
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  struct stat now;
  // The order matters. The opened file must be the one looked at, then the exclusive lock must
  // succeed, which it cannot while a writer holds its shared lock, and then the name must still
  // lead to that same inode. Without the last look, a file put under the name in the meantime
  // could be removed in its place.
  if (::fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
      S_ISREG(opened.st_mode) && writtenBeforeStart(opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
      now.st_ino == opened.st_ino) {
    ::unlinkat(dirfd, name, 0);
  }
  ::close(fd);
}

void sweepAt(int dirfd) {
  struct stat st;
  if (::fstat(dirfd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  {
    std::lock_guard<std::mutex> lock(g_sweptMu);
    // insert reports false for a directory already in the set. It is marked before the work is
    // done, so a sweep that fails further on is not tried again in this process.
    if (!g_swept.insert({st.st_dev, st.st_ino}).second) return;
  }
  // A descriptor of its own for the listing: the caller's keeps its offset.
  const int listfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listfd < 0) return;
  // On success the stream owns listfd and closedir closes it; on failure it must be closed by
  // hand.
  DIR* d = ::fdopendir(listfd);
  if (d == nullptr) {
    ::close(listfd);
    return;
  }
  // Names are gathered before anything is removed, since what readdir returns for entries changed
  // during a listing is not defined.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : names) removeIfStale(dirfd, name.c_str());
}

}  // namespace

void SweepStaleTemporaries(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweepAt(fd);
  ::close(fd);
}

// Closes without a word about errors; a caller that needs to know whether the data was accepted
// calls Close first.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status OutputFile::Open(const std::string& path, int mode, bool exclusive) {
  // Exclusive refuses a name that exists, even a link; otherwise an existing file is emptied and
  // keeps its permission bits.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return errnoError("open", path, errno);
  if (exclusive) {
    // The umask may have narrowed the bits; a fresh file gets exactly `mode`.
    ::fchmod(fd, static_cast<mode_t>(mode));
    markLive(fd);
  }
  fd_ = fd;
  mode_ = mode;
  path_ = path;
  return base::OK;
}

base::Status OutputFile::Write(const char* data, size_t n) {
  if (fd_ < 0) return base::Error("write " + path_ + ": file is not open");
  return writeAll(fd_, data, n, path_);
}

base::Status OutputFile::Close() {
  if (fd_ < 0) return base::OK;
  int fd = fd_;
  // Cleared before the close, so that neither a second Close nor the destructor closes a number
  // that may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return errnoError("close", path_, errno);
  return base::OK;
}

// --- Writing beneath a directory ---

BeneathDir::~BeneathDir() {
  if (root_fd_ >= 0) ::close(root_fd_);
  if (last_fd_ >= 0) ::close(last_fd_);
}

// The new root is opened before the old one is closed, so a failed call leaves the object on its
// earlier root. The remembered directory is dropped, since its parts were relative to the old
// root.
base::Status BeneathDir::Open(const std::string& root) {
  if (auto err = platform::MakeDirs(root, 0755)) return err;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", root, errno);
  if (root_fd_ >= 0) ::close(root_fd_);
  if (last_fd_ >= 0) ::close(last_fd_);
  last_fd_ = -1;
  last_parts_.clear();
  root_fd_ = fd;
  root_ = root;
  abs_root_ = absolutePath(root);
  return base::OK;
}

// Opens the first `count` elements of `parts` below the root, creating the
// missing ones; an element that is a link or not a directory is an error.
base::Result<NativeHandle> BeneathDir::openDir(const std::vector<std::string>& parts, size_t count, int mode) {
  if (root_fd_ < 0) return base::Error("write beneath " + root_ + ": not open");
  // Files written one after another often share a directory, so the last one opened is kept and
  // the walk skipped. The caller gets a duplicate that it may close without harming the kept one.
  if (last_fd_ >= 0 && last_parts_.size() == count && std::equal(parts.begin(), parts.begin() + count, last_parts_.begin())) {
    int fd = ::dup(last_fd_);
    if (fd < 0) return errnoError("open", root_, errno);
    return fd;
  }
  int cur = ::dup(root_fd_);
  if (cur < 0) return errnoError("open", root_, errno);
  std::string shown = root_;
  for (size_t i = 0; i < count; ++i) {
    const std::string& elem = parts[i];
    shown += "/" + elem;
    // A ".." or a slash inside an element could lead out of the root, so such elements are refused
    // before any system call sees them.
    if (elem.empty() || elem == "." || elem == ".." || elem.find('/') != std::string::npos) {
      ::close(cur);
      return base::Error("create " + shown + ": invalid path element");
    }
    // O_NOFOLLOW guards just the last element of a path, which is why the walk opens one element
    // at a time, relative to the directory before it.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(cur, elem.c_str(), flags);
    if (next < 0 && errno == ENOENT) {  // missing: made here, then opened as any other
      if (::mkdirat(cur, elem.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        int e = errno;
        ::close(cur);
        return errnoError("mkdir", shown, e);
      }
      next = ::openat(cur, elem.c_str(), flags);
    }
    // Saved before close can change it; it is looked at just when next is negative.
    int e = errno;
    ::close(cur);
    if (next < 0) {
      if (e == ELOOP || e == ENOTDIR) return base::Error("create " + shown + ": not a directory (a link or file is in the way)");
      return errnoError("open", shown, e);
    }
    cur = next;
  }
  // A failed dup costs only the shortcut: the earlier remembered directory stays, and cur still
  // goes to the caller, who has to close it.
  int kept = ::dup(cur);
  if (kept >= 0) {
    if (last_fd_ >= 0) ::close(last_fd_);
    last_fd_ = kept;
    last_parts_.assign(parts.begin(), parts.begin() + count);
  }
  return cur;
}

void BeneathDir::closeNative(NativeHandle h) { ::close(static_cast<int>(h)); }

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::CreateFile(
    const std::vector<std::string>& parts, int mode) {
  auto started = startFile(parts);
  if (!started) return started.error();
  std::unique_ptr<PendingFile> f = std::move(*started);
  // The path below the root, with its leading slash. For the root "out" and the shown path
  // "out/a/b.txt" it is "/a/b.txt", and relDir becomes "/a/", which abs_root_ and the temporary
  // name complete to the path the signal handler needs.
  const std::string rel = f->shown_.substr(root_.size());
  struct stat existing;
  // Found out before any data is written; otherwise the rename in Commit would fail after the
  // whole file had been unpacked.
  if (::fstatat(f->dir_fd_, f->name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return errnoError("open", f->shown_, EISDIR);
  }
  const std::string relDir = rel.substr(0, rel.size() - f->name_.size());
  // A new name too is written under a temporary one: a process killed
  // outright leaves a temporary for a later run to sweep, never a short file
  // under a name that looks whole.
  sweepAt(f->dir_fd_);
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && f->fd_ < 0; ++attempt) {
    // The name is cut to 200 bytes so that the additions of TemporaryName have room within the
    // usual limit of 255 bytes for a file name.
    f->tmp_name_ = TemporaryName(f->name_.substr(0, 200), TemporaryKind::Unpacked, static_cast<uint32_t>(rd()));
    f->abs_tmp_ = abs_root_ + relDir + f->tmp_name_;
    // Registered before the file exists, so that an interrupt right after its creation still finds
    // it in the table.
    RemoveOnInterrupt(f->abs_tmp_);
    f->fd_ = ::openat(f->dir_fd_, f->tmp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (f->fd_ < 0) {
      int e = errno;
      ForgetOnInterrupt(f->abs_tmp_);
      if (e != EEXIST) return errnoError("open", f->shown_, e);
      continue;
    }
    markLive(f->fd_);
  }
  if (f->fd_ < 0) return base::Error("open " + f->shown_ + ": no free temporary name");
  return f;
}

// The temporary is unlinked relative to dir_fd_, so discard has to run before that descriptor is
// closed. After a successful Commit discard finds nothing to do.
BeneathDir::PendingFile::~PendingFile() {
  discard();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void BeneathDir::PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmp_name_.empty()) {
    ::unlinkat(dir_fd_, tmp_name_.c_str(), 0);
    ForgetOnInterrupt(abs_tmp_);
    tmp_name_.clear();
  }
}

base::Status BeneathDir::PendingFile::Write(const char* data, size_t n) {
  if (fd_ < 0) return base::Error("write " + shown_ + ": file is not open");
  return writeAll(fd_, data, n, shown_);
}

base::Status BeneathDir::PendingFile::Commit() {
  if (fd_ < 0) return base::Error("write " + shown_ + ": file is not open");
  int fd = fd_;
  fd_ = -1;
  // A file that is replaced keeps its permission bits; a link is replaced
  // by a file with the new bits.
  struct stat existing;
  if (::fstatat(dir_fd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  // Some file systems report a failed write as late as at close, so this is checked before the
  // rename; data that was not stored does not replace the file under the final name.
  if (::close(fd) != 0) {
    int e = errno;
    discard();
    return errnoError("close", shown_, e);
  }
  // Replaces the old file in one step: another process sees either the old content or the new. If
  // it fails, the temporary is removed and the old file stays as it was.
  if (::renameat(dir_fd_, tmp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
    int e = errno;
    discard();
    return errnoError("rename", shown_, e);
  }
  ForgetOnInterrupt(abs_tmp_);
  // An empty name tells discard that no temporary is left to remove.
  tmp_name_.clear();
  return base::OK;
}

}  // namespace tw::platform
