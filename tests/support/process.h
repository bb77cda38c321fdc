// Running the built tw binary (or any program) as a child process in tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

struct RunResult {
  int exit_code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct RunOptions {
  std::string program;                       // path of the program
  std::vector<std::string> args;             // after the program name
  std::map<std::string, std::string> env;    // the child's whole environment
  std::string cwd;                           // empty: the test's own
  std::string stdin_data;                    // fed to standard input, then closed
  std::chrono::milliseconds timeout{60000};  // killed after this
  int uid = -1;                              // >= 0: run as this user and group (the tests run as root)
};

// Runs to completion and captures both output streams.
RunResult Run(const RunOptions& options);

// A child whose standard output is read while it runs.
class LiveProcess {
 public:
  explicit LiveProcess(const RunOptions& options);
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  // Reads standard output until it contains `text` or the time runs out;
  // returns everything read so far.
  std::string ReadStdoutUntil(const std::string& text, std::chrono::milliseconds timeout);
  // Sends a signal to the child.
  void Signal(int sig);
  // Sends a signal to the process group the child leads: the child and what
  // it started, as Ctrl-C at a terminal reaches them all.
  void SignalGroup(int sig);
  // Waits for the end and returns the rest of the output.
  RunResult Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace tw::test
