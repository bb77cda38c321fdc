// The running program and the programs it starts, on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "base/text.h"
#include "platform/internal_posix.h"

// Runs child programs through posix_spawn and answers questions about the running process and its
// environment. RunProcess and OpenURL both start their child through spawn, which resolves the
// program with LookPath, wires the streams and hands back a pid. RunProcess then empties the
// stdout pipe and waits for the exit status, in that order, while OpenURL returns as soon as the
// child has started. LookPath and HomeDir read the environment through GetEnv, so a change made by
// SetEnv affects later lookups as well as the children.
extern char** environ;

namespace tw::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kOSName = "darwin";
constexpr const char* kURLOpener = "open";
#elif defined(__FreeBSD__)
constexpr const char* kOSName = "freebsd";
constexpr const char* kURLOpener = "xdg-open";
#else
// Any POSIX system other than macOS and FreeBSD is reported under this name.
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

// std::cout goes first: while it is synchronised with stdio its text lands in the stdout buffer,
// which the second call then writes out.
void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

const char* ExecutableSuffix() { return ""; }
const char* OSName() { return kOSName; }
const char* ArchName() { return kArchName; }

base::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  // readlink adds no terminating zero and returns the byte count, so the buffer is cut to that
  // length afterwards.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return ErrnoError("readlink", "/proc/self/exe", errno);
  buf.resize(static_cast<size_t>(n));
  // Linux appends this marker to the link text once the running file has been unlinked, for
  // example when it is replaced on disk. "/opt/tool (deleted)" has 19 characters and is cut by 10
  // to "/opt/tool".
  const std::string deleted = " (deleted)";
  if (buf.size() > deleted.size() && buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0) {
    buf.resize(buf.size() - deleted.size());
  }
  return buf;
}

base::Result<std::string> HomeDir() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  return base::Error("$HOME is not defined");
}

base::Result<std::string> HostName() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return ErrnoError("gethostname", "", errno);
  // POSIX leaves open whether a truncated name is terminated, so the last byte is forced to zero
  // before the buffer is read as a string.
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

int64_t ProcessID() { return static_cast<int64_t>(::getpid()); }

bool ProcessAlive(int64_t pid) {
  // kill gives zero and negative IDs a special meaning, addressing process groups or every
  // process, so they are turned away first.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the target exists and may be signalled. EPERM
  // therefore means the process exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnvOr(const std::string& name) { return GetEnv(name).value_or(""); }

bool SetEnv(const std::string& name, const std::string& value) {
  // A zero byte has to be caught here, because c_str() would end the name there and a different,
  // shorter variable would be set.
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = GetEnvOr("PATH");
  size_t pos = 0;
  // The bound is inclusive so that an empty last entry is still visited: with "/bin:" the second
  // round starts at pos 5, equal to the size, and yields "". An empty entry means the current
  // directory, and an empty or unset PATH gives exactly one such entry.
  while (pos <= path.size()) {
    size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string dir = path.substr(pos, next - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = std::move(dir);
    candidate += "/";
    candidate += name;
    struct stat st;
    // Directories usually carry the execute bit too, so access alone would accept one; the
    // regular-file test rules that out.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    pos = next + 1;
  }
  return "";
}

namespace {

// Spawns argv with the child's streams wired as asked. *capture_fd receives
// the read end of the stdout pipe when stdout is captured.
base::Result<pid_t> spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int* capture_fd) {
  if (argv.empty()) return base::Error("no program to run");
  std::string program = LookPath(argv[0]);
  if (program.empty()) {
    return base::Error("exec: " + base::Quote(argv[0]) + ": executable file not found in $PATH",
                       base::ErrorKind::NotFound);
  }
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  // The pointers borrow from argv, which must stay unchanged until posix_spawn returns. argv[0] is
  // passed as the caller wrote it, while the resolved path only selects the file to run.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Exec returns caught signals to their default but keeps ignored ones ignored, so these are
  // reset explicitly. The blocked-signal mask is inherited as well, hence the empty mask below.
  for (int sig : kResetSignals) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int pipefd[2] = {-1, -1};
  auto wireNull = [&](int fd, int flags) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0); };
  if (options.stdinMode == Stream::Null) wireNull(0, O_RDONLY);
  if (options.stderrMode == Stream::Null) wireNull(2, O_WRONLY);
  if (options.stdoutMode == Stream::Null) wireNull(1, O_WRONLY);
  if (options.stdoutMode == Stream::Capture) {
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 makes on
    // descriptor 1, which does not carry the flag.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return ErrnoError("pipe", "", errno);
    }
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  }

  // Output still buffered here would otherwise appear after the child's, although it was printed
  // earlier.
  flushStdout();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or the read loop in RunProcess would never see end of
  // file.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    return base::Error("fork/exec " + program + ": " + std::strerror(rc),
                       rc == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Generic);
  }
  if (capture_fd != nullptr) *capture_fd = pipefd[0];
  return pid;
}

}  // namespace

base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int capture = -1;
  auto pid = spawn(argv, options, &capture);
  if (!pid) return pid.error();
  ProcessResult result;
  // The pipe is drained before waiting: a child that fills it blocks on its write and would never
  // exit if the parent were already in waitpid.
  if (capture >= 0) {
    char buf[8192];
    while (true) {
      ssize_t n = ::read(capture, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.stdoutData.append(buf, static_cast<size_t>(n));
    }
    ::close(capture);
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrnoError("wait", "", errno);
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGKILL, number 9, gives 137. A program can also exit with 137 by itself, and signaled tells
    // the two apart.
    result.exitCode = 128 + WTERMSIG(status);
    result.signaled = true;
  }
  return result;
}

base::Status OpenURL(const std::string& url) {
  ProcessOptions options;
  options.stdinMode = Stream::Null;
  options.stdoutMode = Stream::Null;
  options.stderrMode = Stream::Null;
  // The URL travels as a single argument with no shell in between, so characters such as "&" or
  // spaces keep no special meaning. A successful return says only that the opener was started.
  auto pid = spawn({kURLOpener, url}, options, nullptr);
  if (!pid) return pid.error();
  return base::OK;  // not waited for: the opener outlives nothing we care about
}

}  // namespace tw::platform
