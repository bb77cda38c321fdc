/*
 * Plays the person at a program's keyboard through forkpty. What the parent writes to fd arrives
 * as typed keys, and what it reads there is the screen, gathered in one transcript. After each
 * read the transcript decides which entries of `later` are typed next. Once reading fails or the
 * time guard runs out, the child is reaped and the transcript returned.
 */
#include "terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tw::test {

std::string RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env, const std::string& cwd, const std::string& keys,
                          const std::vector<TypedWhenShown>& later) {
  // Replaces any TERM the caller gave; env is a copy, so the caller's map keeps its own.
  env["TERM"] = "dumb";
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize size {};
  size.ws_row = 50;
  size.ws_col = 200;  // wide enough that no typed line wraps
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  if (pid < 0) return "[forkpty failed]";
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  // The terminal holds the keys until the shell reads them, one line at a
  // time, so they can all go at once.
  auto type = [fd](const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  };
  type(keys);
  size_t next = 0;  // the first of `later` not typed yet
  std::string shown;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      shown += "\n[killed: still running after 30 s]";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout gives 0 here, and the next pass finds the guard spent and kills the program.
    if (ready <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the shell has gone
    // The whole transcript is searched, so one read can release several entries, and text shown
    // earlier counts too.
    shown.append(buf, static_cast<size_t>(n));
    while (next < later.size() && shown.find(later[next].shown) != std::string::npos) type(later[next++].keys);
  }
  close(fd);
  int status = 0;
  // Leaves no zombie behind; the exit status is not reported.
  waitpid(pid, &status, 0);
  return shown;
}

}  // namespace tw::test
