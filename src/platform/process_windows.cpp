// The running program and the programs it starts, on Windows: a child is
// started by CreateProcessW with a command line quoted as the C run-time
// splits it back into words.
#include "platform/paths.h"
#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/internal_windows.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

// Starts child programs with CreateProcessW and answers questions about the running process and
// its environment, converting between the UTF-16 of the system calls and the narrow strings of the
// interface. RunProcess and OpenURL share spawn, which finds the program with LookPath, builds one
// quoted command line and prepares three standard handles. The Child it returns carries open
// handles that the caller has to close. RunProcess reads the captured output to its end before it
// waits for the process; OpenURL closes the process handle at once.
void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

const char* ExecutableSuffix() { return ".exe"; }
const char* OSName() { return "windows"; }
const char* ArchName() { return "amd64"; }

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return LastError("GetModuleFileName", "");
    // A result equal to the buffer size means the path was truncated, so only a smaller one is
    // accepted. Otherwise the buffer doubles, from 260 to 520 and so on, and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  // HOMEDRIVE and HOMEPATH are two halves of one path, such as "C:" and "\Users\me", and are used
  // only when both are set.
  auto drive = GetEnvOr("HOMEDRIVE");
  auto path = GetEnvOr("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return base::Error("%userprofile% is not defined");
}

base::Result<std::string> HostName() {
  wchar_t buf[256];
  // On input n is the buffer's capacity, on success the length of the name without its terminator.
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return LastError("GetComputerNameEx", "");
  return Narrow(std::wstring(buf, n));
}

int64_t ProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool ProcessAlive(int64_t pid) {
  // Process IDs are 32 bits wide here. Without the upper bound the cast would wrap, and
  // 0x100000004 would be looked up as process 4.
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being denied access shows that the process exists; other failures count as dead.
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process object outlives its process while someone holds a handle on it, so opening it is not
  // proof of life and the exit code is checked too.
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = Widen(name);
  std::wstring buf(256, L'\0');
  while (true) {
    // An empty variable also returns 0, so the error code has to tell empty from unset. Clearing
    // it first keeps an earlier "not found" from being mistaken for this call's answer.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // When the value fits, n excludes the terminator; when it does not, n is the size needed
    // including it. A value of 300 characters first returns 301, the buffer grows to 301, and the
    // next call returns 300.
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(n);
  }
}

std::string GetEnvOr(const std::string& name) { return GetEnv(name).value_or(""); }

bool SetEnv(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  return SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str()) != 0;
}

// A null value removes the variable, whereas an empty string would be passed as a value.
void UnsetEnv(const std::string& name) { SetEnvironmentVariableW(Widen(name).c_str(), nullptr); }

namespace {

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The dot must come after the last separator: "dir.d\tool" has a dot, but only in the directory,
// so it counts as having no extension.
bool hasExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The extensions a bare program name may stand for, in PATHEXT's order.
std::vector<std::string> executableExtensions() {
  std::string pathext = GetEnvOr("PATHEXT");
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  for (auto& e : base::Split(pathext, ";")) {
    if (!e.empty()) out.push_back(base::ToLower(e));
  }
  return out;
}

// A name that has an extension is tried as it stands first. If no such file exists the extensions
// are still appended, so "tool-1.2" can resolve to "tool-1.2.exe".
std::string findWithExtension(const std::string& base) {
  if (hasExtension(base) && isFile(WidePath(base))) return base;
  for (const auto& ext : executableExtensions()) {
    if (isFile(WidePath(base + ext))) return base + ext;
  }
  return "";
}

// One argument as CommandLineToArgvW (and the C run-time) splits it back:
// quoted when it holds a space, a tab or a quote, or is empty; backslashes
// doubled only where they precede a quote.
void appendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  // Backslashes are counted, not written, until the next character shows whether they precede a
  // quote.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // The run is doubled and one more backslash escapes the quote itself: one backslash before a
      // quote becomes three, and a quote alone gets one.
      line->append(backslashes * 2 + 1, L'\\');
      *line += L'"';
      backslashes = 0;
    } else {
      line->append(backslashes, L'\\');
      *line += c;
      backslashes = 0;
    }
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

// An inheritable handle on the NUL device for a stream wired to nothing.
HANDLE openNul(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

// An inheritable duplicate of one of our own standard handles.
HANDLE inheritStd(DWORD which) {
  // A process without a console may have no standard handles; the child's slot then stays null.
  // Otherwise a duplicate is made, since the original need not be inheritable and spawn closes
  // whatever it placed in its slots.
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return dup;
}

struct Child {
  HANDLE process = nullptr;
  HANDLE capture = nullptr;  // read end of the stdout pipe, when captured
};

// Starts argv with the streams wired as asked.
base::Result<Child> spawn(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return base::Error("no program to run");
  std::string program = LookPath(argv[0]);
  if (program.empty()) {
    return base::Error("exec: " + base::Quote(argv[0]) + ": executable file not found in %PATH%",
                       base::ErrorKind::NotFound);
  }
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    // The first word is the resolved path, not the name the caller gave.
    appendQuoted(&line, Widen(i == 0 ? program : argv[i]));
  }

  HANDLE handles[3] = {nullptr, nullptr, nullptr};
  HANDLE captureRead = nullptr;
  // Releases the parent's copies of the child's handles. The read end of the pipe is kept apart in
  // captureRead, because it must survive a successful start.
  auto closeAll = [&] {
    for (HANDLE& h : handles) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
      h = nullptr;
    }
  };
  const Stream modes[3] = {options.stdinMode, options.stdoutMode, options.stderrMode};
  const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stream::Null) {
      handles[i] = openNul(i != 0);
    } else if (modes[i] == Stream::Capture && i == 1) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, &sa, 0)) {
        closeAll();
        return LastError("pipe", "");
      }
      // The security attributes make both pipe ends inheritable, but only the write end is meant
      // for the child.
      SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
      captureRead = r;
      handles[i] = w;
    } else {
      handles[i] = inheritStd(stdIds[i]);
    }
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = handles[0];
  si.hStdOutput = handles[1];
  si.hStdError = handles[2];
  PROCESS_INFORMATION pi{};
  flushStdout();
  // CreateProcessW may modify the command line in place, so it gets the writable buffer of line.
  // Handle inheritance has to be on for the three standard handles to reach the child.
  BOOL ok =
      CreateProcessW(WidePath(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The error code is saved before closeAll, whose CloseHandle calls could overwrite it.
  DWORD err = GetLastError();
  // This also closes the parent's write end of the pipe; while it stayed open, the ReadFile loop
  // in RunProcess could not reach the end of the output.
  closeAll();
  if (!ok) {
    if (captureRead != nullptr) CloseHandle(captureRead);
    return base::Error("fork/exec " + program + ": " + SystemMessage(err),
                       IsNotFound(err) ? base::ErrorKind::NotFound : base::ErrorKind::Generic);
  }
  CloseHandle(pi.hThread);
  return Child{pi.hProcess, captureRead};
}

}  // namespace

std::string LookPath(const std::string& name) {
  // A name with a separator or a drive colon skips the PATH search. If no file matches, it is
  // returned unchanged, so the failure is reported by CreateProcessW and not as missing from PATH.
  if (name.find_first_of("/\\:") != std::string::npos) {
    std::string found = findWithExtension(name);
    return found.empty() ? name : found;
  }
  std::string path = GetEnvOr("PATH");
  // The current directory comes first, as the system's own search does.
  std::vector<std::string> dirs{"."};
  for (auto& d : base::Split(path, ";")) {
    if (!d.empty()) dirs.push_back(d);
  }
  for (const auto& dir : dirs) {
    std::string found = findWithExtension(dir + "\\" + name);
    if (!found.empty()) return dir == "." ? AbsolutePath(found) : found;
  }
  return "";
}

base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  auto child = spawn(argv, options);
  if (!child) return child.error();
  ProcessResult result;
  if (child->capture != nullptr) {
    char buf[8192];
    DWORD n = 0;
    // Once the last write end is closed and the pipe is empty, ReadFile fails, which ends the
    // loop. Reading comes before the wait because a child blocked on a full pipe would never exit.
    while (::ReadFile(child->capture, buf, sizeof buf, &n, nullptr) && n > 0) {
      result.stdoutData.append(buf, n);
    }
    CloseHandle(child->capture);
  }
  WaitForSingleObject(child->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child->process, &code);
  CloseHandle(child->process);
  // A console program ended by Ctrl-C exits with STATUS_CONTROL_C_EXIT: the
  // nearest thing to a signal here, reported as SIGINT would be.
  if (code == 0xC000013A) {
    result.exitCode = 128 + 2;
    result.signaled = true;
  } else {
    // Exit codes are unsigned 32-bit values, so large ones turn negative here: 0xC0000005 becomes
    // -1073741819.
    result.exitCode = static_cast<int>(code);
  }
  return result;
}

base::Status OpenURL(const std::string& url) {
  ProcessOptions options;
  options.stdinMode = Stream::Null;
  options.stdoutMode = Stream::Null;
  options.stderrMode = Stream::Null;
  auto child = spawn({"rundll32", "url.dll,FileProtocolHandler", url}, options);
  if (!child) return child.error();
  // Closing the handle only gives up our reference; the started program keeps running.
  CloseHandle(child->process);  // not waited for
  return base::OK;
}

}  // namespace tw::platform
