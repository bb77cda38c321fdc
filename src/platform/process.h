// The running program and the programs it starts: what the system calls it,
// where it is, its environment, and children run and waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

// ".exe" on Windows, empty elsewhere.
const char* ExecutableSuffix();
// Lower-case short names of the running system and processor, as release
// asset names use them: "linux", "darwin", "windows", "freebsd"; "amd64",
// "arm64", "386".
const char* OSName();
const char* ArchName();
// Path of the running executable as the system reports it (links not resolved).
base::Result<std::string> ExecutablePath();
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

// Opens a URL with the desktop's handler: started, not waited for.
base::Status OpenURL(const std::string& url);

// How a child's standard stream is wired.
enum class Stream { Inherit, Null, Capture };

struct ProcessOptions {
  Stream stdinMode = Stream::Inherit;  // Capture is not supported for stdin
  Stream stdoutMode = Stream::Inherit;
  Stream stderrMode = Stream::Inherit;
};

struct ProcessResult {
  int exitCode = 0;        // exit status, or 128 + signal number
  bool signaled = false;   // ended by a signal rather than an exit status
  std::string stdoutData;  // when stdoutMode == Capture
};

// Runs argv[0] (looked up on PATH when it holds no separator) with the given
// arguments — never through a shell — and waits for it. The child gets the
// default disposition for every signal, whatever the parent ignores.
base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Looks a program name up on PATH; empty when not found.
std::string LookPath(const std::string& name);

}  // namespace tw::platform
