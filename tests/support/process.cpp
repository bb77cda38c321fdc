// Child processes for tests (POSIX).
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the program and hands back the parent's pipe ends, which the caller must close. A failed
// step in the child shows only as its exit status: 125 for the user change, 126 for the directory,
// 127 for execve.
pid_t spawnChild(const RunOptions& o, int* in_fd, int* out_fd, int* err_fd) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare ends out of the program, which would otherwise hold its own
  // stdin open and never see its end. The dup2 copies below lose the flag and stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : o.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings{o.program};
  argvStrings.insert(argvStrings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child leads its own group, so a kill of -pid reaches what it started but not the tests.
    setpgid(0, 0);
    // The user goes last: once root is given up, the groups can no longer be changed.
    if (o.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(o.uid)) != 0 ||
                       setuid(static_cast<uid_t>(o.uid)) != 0)) {
      _exit(125);
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    // feedStdin ignores SIGPIPE in this process, and an ignored signal stays ignored across
    // execve.
    signal(SIGPIPE, SIG_DFL);
    execve(o.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent kept the write ends open, pump would never see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  *in_fd = in[1];
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

void feedStdin(int fd, const std::string& data) {
  // Small inputs fit the pipe buffer; larger ones are written in full too,
  // the child reads them as it goes.
  signal(SIGPIPE, SIG_IGN);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A child that stops reading its input is not an error; the rest is dropped.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
}

// Reads whatever is available from the fds until both close or the deadline.
bool pump(int* out_fd, int* err_fd, std::string* out, std::string* err, Clock::time_point deadline,
          const std::string* until = nullptr) {
  while (*out_fd >= 0 || *err_fd >= 0) {
    // Tested before the deadline and the poll, so text kept from an earlier call returns at once.
    if (until != nullptr && out->find(*until) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2];
    int n = 0;
    if (*out_fd >= 0) fds[n++] = {*out_fd, POLLIN, 0};
    if (*err_fd >= 0) fds[n++] = {*err_fd, POLLIN, 0};
    int rc = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (rc < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i) {
      // A hang-up is read as well: output may still be waiting, and only a read of 0 marks the
      // end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == *out_fd;
      if (k > 0) {
        (isOut ? out : err)->append(buf, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        close(fds[i].fd);
        (isOut ? *out_fd : *err_fd) = -1;
      }
    }
  }
  return until == nullptr || out->find(*until) != std::string::npos;
}

// Polls for the child's end and kills its group once the deadline has passed. Death by a signal
// becomes 128 plus its number, so SIGKILL (9) gives 137.
int waitChild(pid_t pid, Clock::time_point deadline, bool* timed_out) {
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      *timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult Run(const RunOptions& options) {
  LiveProcess p(options);
  return p.Wait(options.timeout);
}

LiveProcess::LiveProcess(const RunOptions& options) {
  int in_fd;
  pid_ = spawnChild(options, &in_fd, &out_fd_, &err_fd_);
  feedStdin(in_fd, options.stdin_data);
}

// Kills and reaps only a child that Wait has not collected, since Wait sets pid_ to -1.
LiveProcess::~LiveProcess() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

std::string LiveProcess::ReadStdoutUntil(const std::string& text, std::chrono::milliseconds timeout) {
  pump(&out_fd_, &err_fd_, &out_, &err_, Clock::now() + timeout, &text);
  return out_;
}

void LiveProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

void LiveProcess::SignalGroup(int sig) {
  if (pid_ > 0) kill(-pid_, sig);
}

RunResult LiveProcess::Wait(std::chrono::milliseconds timeout) {
  RunResult r;
  auto deadline = Clock::now() + timeout;
  // Both pipes must close first, so a descendant that keeps one open holds this up until the
  // deadline even if the child has ended.
  if (!pump(&out_fd_, &err_fd_, &out_, &err_, deadline)) r.timed_out = true;
  r.exit_code = waitChild(pid_, deadline, &r.timed_out);
  // The reaped pid may be given to another process, so no later signal may use it.
  pid_ = -1;
  // Includes what ReadStdoutUntil has already returned.
  r.out = out_;
  r.err = err_;
  return r;
}

}  // namespace tw::test
