// Windows implementation of the platform layer. Built only by the Windows
// configuration; the POSIX build uses posix.cpp. Strings are UTF-8 inside and
// become UTF-16 only at the Win32 calls.
//
// Windows has no permission bits: a read-only file reads as mode 0444, any
// other file as 0666, a directory as 0777; setting a mode without the owner's
// write bit makes a file read-only. Windows has no file-creation mask either.
// A reparse point (symbolic link, junction) is reported as a symbolic link.
#include "platform/platform.h"

#include <windows.h>
#include <winioctl.h>
#include <sddl.h>
#include <aclapi.h>
// The system's CreateFile macro would rename BeneathDir::CreateFile here only.
#undef CreateFile

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "platform/windows_text.h"

namespace tw::platform {

// --- Text ---

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const wchar_t* s) { return s == nullptr ? std::string() : Narrow(std::wstring(s)); }

std::wstring WidePath(const std::string& path) {
  std::wstring w = Widen(path);
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;  // already in the extended form
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  // The classic limit is MAX_PATH (260) with room for an 8.3 name when a
  // directory is made; a path that may come near it goes in its extended
  // form, which only an absolute, normalised path can take.
  constexpr size_t kClassicLimit = MAX_PATH - 12;
  const bool absolute = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  if (absolute && w.size() < kClassicLimit) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.size() < kClassicLimit) return w;
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemMessage(unsigned long code) {
  // The common file errors in Windows' own words, whichever language the
  // system speaks and whatever a compatibility layer would say.
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified";
    case ERROR_ACCESS_DENIED: return "Access is denied";
    case ERROR_FILE_EXISTS: return "The file exists";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists";
    case ERROR_DIRECTORY: return "The directory name is invalid";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process";
    case ERROR_DISK_FULL: return "There is not enough space on the disk";
    default: break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = n > 0 ? Narrow(std::wstring(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

namespace {

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

base::Error winError(const std::string& op, const std::string& path, DWORD code) {
  std::string msg = op;
  // A path in Windows' own form: one separator throughout.
  std::string shown = path;
  for (auto& c : shown) {
    if (c == '/') c = '\\';
  }
  if (!path.empty()) msg += " " + shown;
  msg += ": " + SystemMessage(code);
  const base::ErrorKind kind = isNotFound(code) ? base::ErrorKind::NotFound
                               : code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                                   ? base::ErrorKind::Exists
                                   : base::ErrorKind::Generic;
  return base::Error(msg, kind);
}

base::Error lastError(const std::string& op, const std::string& path) {
  return winError(op, path, GetLastError());
}

// HANDLEs in the NativeHandle fields of the platform classes; kNoHandle (-1)
// is INVALID_HANDLE_VALUE.
NativeHandle toNative(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }
HANDLE toHandle(NativeHandle v) { return reinterpret_cast<HANDLE>(v); }

void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

base::Status writeAll(HANDLE h, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return lastError("write", path);
    data += written;
    n -= written;
  }
  return base::OK;
}

std::string absolutePath(const std::string& path) { return AbsolutePath(path); }

}  // namespace

std::string AbsolutePath(const std::string& path) {
  std::wstring w = Widen(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return Narrow(out);
}

namespace {

// Read-only files say so in their attributes; that is all of a mode here.
void applyMode(const std::wstring& path, int mode) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  DWORD want = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs) SetFileAttributesW(path.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want);
}

}  // namespace

// --- Process and system ---

const char* ExecutableSuffix() { return ".exe"; }
char PathSeparator() { return '\\'; }
const char* OSName() { return "windows"; }
bool HasRunBits() { return false; }

bool IsLocalPathWord(const std::string& w) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  const bool letter = w.size() >= 3 && ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z'));
  if (letter && w[1] == ':' && isSep(w[2])) return true;
  if (w.size() >= 2 && w[0] == '\\' && w[1] == '\\') return true;
  return w.rfind(".\\", 0) == 0 || w.rfind("..\\", 0) == 0;
}

std::string NameProblem(const std::string& element) {
  for (unsigned char c : element) {
    if (c < 0x20) return "Windows names cannot hold control characters";
    if (std::strchr("<>:\"|?*\\", c) != nullptr) return std::string("Windows names cannot hold '") + char(c) + "'";
  }
  if (!element.empty() && element.back() == '.') return "Windows names cannot end with a dot";
  if (!element.empty() && element.back() == ' ') return "Windows names cannot end with a space";
  // The device names stand for the device whatever follows a dot.
  std::string stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kDevices) {
    if (stem == d) return "a name Windows reserves for a device";
  }
  if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
      stem[3] <= '9') {
    return "a name Windows reserves for a device";
  }
  return "";
}

bool NamesAreText() { return true; }

bool FoldsCase() { return true; }

std::string FoldCase(const std::string& s) {
  std::wstring w = Widen(s);
  if (!w.empty()) CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
  return Narrow(w);
}
const char* ArchName() { return "amd64"; }

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return lastError("GetModuleFileName", "");
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

base::Result<std::string> ResolveLinks(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("realpath", path);
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  DWORD err = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return winError("realpath", path, err);
  buf.resize(n);
  // The system's answer is in its long form: \\?\C:\dir or \\?\UNC\host\share.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return Narrow(buf);
}

base::Result<std::string> HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = GetEnvOr("HOMEDRIVE");
  auto path = GetEnvOr("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return base::Error("%userprofile% is not defined");
}

base::Result<std::string> HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return lastError("GetComputerNameEx", "");
  return Narrow(std::wstring(buf, n));
}

int64_t ProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool ProcessAlive(int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = Widen(name);
  std::wstring buf(256, L'\0');
  while (true) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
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

void UnsetEnv(const std::string& name) { SetEnvironmentVariableW(Widen(name).c_str(), nullptr); }

// LocalTime and ZoneAbbreviation, which must agree on the zone: zone_windows.cpp.

namespace {

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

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
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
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
    appendQuoted(&line, Widen(i == 0 ? program : argv[i]));
  }

  HANDLE handles[3] = {nullptr, nullptr, nullptr};
  HANDLE captureRead = nullptr;
  auto closeAll = [&] {
    for (HANDLE& h : handles) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
      h = nullptr;
    }
  };
  const Stream modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stream::Null) {
      handles[i] = openNul(i != 0);
    } else if (modes[i] == Stream::Capture && i == 1) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, &sa, 0)) {
        closeAll();
        return lastError("pipe", "");
      }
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
  BOOL ok = CreateProcessW(WidePath(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi);
  DWORD err = GetLastError();
  closeAll();
  if (!ok) {
    if (captureRead != nullptr) CloseHandle(captureRead);
    return base::Error("fork/exec " + program + ": " + SystemMessage(err),
                       isNotFound(err) ? base::ErrorKind::NotFound : base::ErrorKind::Generic);
  }
  CloseHandle(pi.hThread);
  return Child{pi.hProcess, captureRead};
}

}  // namespace

std::string LookPath(const std::string& name) {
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
    if (!found.empty()) return dir == "." ? absolutePath(found) : found;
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
    while (::ReadFile(child->capture, buf, sizeof buf, &n, nullptr) && n > 0) {
      result.stdout_data.append(buf, n);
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
    result.exit_code = 128 + 2;
    result.signaled = true;
  } else {
    result.exit_code = static_cast<int>(code);
  }
  return result;
}

base::Status OpenURL(const std::string& url) {
  ProcessOptions options;
  options.stdin_mode = Stream::Null;
  options.stdout_mode = Stream::Null;
  options.stderr_mode = Stream::Null;
  auto child = spawn({"rundll32", "url.dll,FileProtocolHandler", url}, options);
  if (!child) return child.error();
  CloseHandle(child->process);  // not waited for
  return base::OK;
}

bool IsTerminal(int fd) {
  if (fd < 0 || fd > 2) return false;
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(ids[fd]), &mode) != 0;
}

base::Result<std::string> ReadPasswordLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
    std::wstring line;
    wchar_t buf[256];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadConsoleW(in, buf, 256, &n, nullptr)) && n > 0) {
      line.append(buf, n);
      if (line.find(L'\n') != std::wstring::npos) break;
    }
    DWORD err = GetLastError();
    SetConsoleMode(in, mode);
    if (!ok) return winError("read", "password", err);
    line = line.substr(0, line.find(L'\n'));
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return Narrow(line);
  }
  // Not a console: the bytes of one line, as a pipe delivers them.
  std::string line;
  while (true) {
    char c;
    DWORD n = 0;
    if (!::ReadFile(in, &c, 1, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) break;
      return winError("read", "password", err);
    }
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// --- Interrupts ---

namespace {

std::atomic<bool> g_ignoring{false};
// When the foreground child ended (GetTickCount64), 0 while none has.
std::atomic<uint64_t> g_childEnded{0};
// Set while no foreground child runs.
HANDLE g_noChild = CreateEventW(nullptr, TRUE, TRUE, nullptr);

// The console hands Ctrl-C to each of its processes on a thread of its own,
// and ours may start only after the child, which had the same Ctrl-C, has
// ended on it: one that comes this soon after the child's end is that one.
constexpr uint64_t kLateInterruptMs = 3000;

// Called first while a foreground child runs (handlers run newest first):
// the child has the console's Ctrl-C too and decides for itself.
BOOL WINAPI ignoreInterrupt(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (g_ignoring.load()) return TRUE;
    const uint64_t ended = g_childEnded.load();
    return ended != 0 && GetTickCount64() - ended < kLateInterruptMs;
  }
  // The console closing, log-off, shut-down: the system ends the process
  // once a handler returns, so the child is waited for here (as long as the
  // system allows) and the main thread ends the process with its status.
  if (g_ignoring.load()) {
    WaitForSingleObject(g_noChild, INFINITE);
    return TRUE;
  }
  return FALSE;
}

// Registered temporary files. The console control handler runs on a thread
// of its own and may only read what is fully written: a slot's path is
// filled before its state becomes armed.
constexpr int kTempSlots = 16;
constexpr size_t kTempPathMax = 4096;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 armed
  wchar_t path[kTempPathMax];
  // The handle the file is being written through, while it is open.
  std::atomic<intptr_t> handle{0};
};
TempSlot g_temps[kTempSlots];

// Deletes the registered files, then ends the process as the system's own
// handler would, with STATUS_CONTROL_C_EXIT. A file still open for writing
// is deleted as well: it is opened with FILE_SHARE_DELETE, so the deletion
// is only pending until its handle closes. The handle is closed here rather
// than left to the end of the process, so the name is gone before anyone can
// see the process ended (a compatibility layer closes a dead process's
// handles some time after). Deleting goes by the temporary name: a file
// already renamed into place is left alone.
BOOL WINAPI removeTemps(DWORD) {
  for (auto& slot : g_temps) {
    if (slot.state.load() != 2) continue;
    DeleteFileW(slot.path);
    if (intptr_t h = slot.handle.exchange(0)) CloseHandle(reinterpret_cast<HANDLE>(h));
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Notes the handle that a registered temporary is written through...
void holdTempHandle(const std::string& path, HANDLE h) {
  const std::wstring abs = Widen(absolutePath(path));
  for (auto& slot : g_temps) {
    if (slot.state.load() == 2 && _wcsicmp(abs.c_str(), slot.path) == 0) {
      slot.handle.store(reinterpret_cast<intptr_t>(h));
      return;
    }
  }
}

// ...and forgets it before the handle is closed.
void releaseTempHandle(HANDLE h) {
  for (auto& slot : g_temps) {
    intptr_t expected = reinterpret_cast<intptr_t>(h);
    slot.handle.compare_exchange_strong(expected, 0);
  }
}

void installRemovalHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(removeTemps, TRUE); });
}

}  // namespace

void EndOnInterrupt() { installRemovalHandler(); }

void IgnoreInterrupts() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(ignoreInterrupt, TRUE); });
  ResetEvent(g_noChild);
  g_childEnded.store(0);
  g_ignoring.store(true);
}

void RestoreInterrupts() {
  g_childEnded.store(GetTickCount64());
  g_ignoring.store(false);
  SetEvent(g_noChild);
}

void RemoveOnInterrupt(const std::string& path) {
  const std::wstring abs = Widen(absolutePath(path));
  if (abs.size() >= kTempPathMax) return;
  installRemovalHandler();
  for (auto& slot : g_temps) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, abs.c_str(), (abs.size() + 1) * sizeof(wchar_t));
    slot.handle.store(0);
    slot.state.store(2);
    return;
  }
}

void ForgetOnInterrupt(const std::string& path) {
  const std::wstring abs = Widen(absolutePath(path));
  for (auto& slot : g_temps) {
    int expected = 2;
    if (slot.state.load() != 2 || _wcsicmp(abs.c_str(), slot.path) != 0) continue;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      slot.handle.store(0);
      slot.state.store(0);
    }
  }
}

// --- Files ---

base::Status RenameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError("rename", to);
  }
  return base::OK;
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return lastError("rename", to);
  }
  return base::OK;
}

void RemoveQuietly(const std::string& path) { DeleteFileW(WidePath(path).c_str()); }

namespace {
bool hasOwnerOnlyAccess(const std::wstring& path);
}  // namespace

base::Status Chmod(const std::string& path, int mode) {
  std::wstring w = WidePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("chmod", path);
  DWORD want = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !SetFileAttributesW(w.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want)) {
    return lastError("chmod", path);
  }
  if ((mode & 077) != 0 && hasOwnerOnlyAccess(w)) {
    // Opened up to others (a backup, once complete): the access list made
    // for its owner alone gives way to what the folder hands down.
    ACL empty;
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
      SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &empty, nullptr);
    }
  }
  return base::OK;
}

int NewFileMode(int mode) { return mode; }

base::Status MakeDirs(const std::string& path, int mode) {
  if (path.empty()) return base::OK;
  std::wstring w = WidePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return base::OK;
    return base::Error("mkdir " + path + ": not a directory");
  }
  std::filesystem::path p(w);
  if (p.has_parent_path() && p.parent_path() != p && p.parent_path() != p.root_path()) {
    if (auto err = MakeDirs(Narrow(p.parent_path().wstring()), mode)) return err;
  }
  if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return lastError("mkdir", path);
  }
  return base::OK;
}

namespace {

FileInfo infoFrom(DWORD attrs, DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
  FileInfo info;
  using Kind = FileInfo::Kind;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    info.kind = Kind::Symlink;
    info.mode = 0777;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = Kind::Directory;
    info.mode = 0777;
  } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
    info.kind = Kind::CharDevice;
    info.mode = 0666;
  } else {
    info.kind = Kind::Regular;
    info.mode = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info.size = (static_cast<int64_t>(sizeHigh) << 32) | sizeLow;
  }
  // FILETIME counts 100 ns steps since 1601-01-01.
  const int64_t ticks = (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const int64_t kEpochDiff = 116444736000000000LL;
  const int64_t since = ticks - kEpochDiff;
  info.mtime_sec = since >= 0 ? since / 10000000 : (since - 9999999) / 10000000;
  info.mtime_nsec = (since - info.mtime_sec * 10000000) * 100;
  return info;
}

}  // namespace

base::Result<FileInfo> Lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return lastError("lstat", path);
  return infoFrom(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

base::Result<FileInfo> Stat(const std::string& path) {
  // Opened (links followed) for its attributes only; a directory needs
  // backup semantics to be opened at all.
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("stat", path);
  BY_HANDLE_FILE_INFORMATION data;
  const BOOL ok = GetFileInformationByHandle(h, &data);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return winError("stat", path, err);
  return infoFrom(data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), data.nFileSizeHigh,
                  data.nFileSizeLow, data.ftLastWriteTime);
}

InputFile::~InputFile() { Close(); }

base::Status InputFile::Open(const std::string& path) {
  Close();
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return base::OK;
}

base::Result<size_t> InputFile::Read(char* buf, size_t n) {
  if (handle_ == -1) return base::Error("read " + path_ + ": file is not open");
  DWORD got = 0;
  const DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr)) return lastError("read", path_);
  return static_cast<size_t>(got);
}

void InputFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

base::Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(WidePath(path).c_str())) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return winError("remove", path, e);
  }
  return base::OK;
}

base::Status RemoveEmptyDir(const std::string& path) {
  if (!RemoveDirectoryW(WidePath(path).c_str())) return lastError("remove", path);
  return base::OK;
}

base::Result<std::string> CurrentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return lastError("getwd", "");
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return lastError("getwd", "");
  buf.resize(n);
  return Narrow(buf);
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  std::wstring pattern = WidePath(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." to list.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return lastError("open", path);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(data.cFileName));
  } while (FindNextFileW(h, &data));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return winError("read", path, err);
  return names;
}

base::Status CheckReadable(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  CloseHandle(h);
  return base::OK;
}

OutputFile::~OutputFile() {
  if (fd_ != -1) {
    releaseTempHandle(toHandle(fd_));
    CloseHandle(toHandle(fd_));
  }
}

namespace {

// The SID of the user who runs us, as text ("S-1-5-21-..."); empty when it
// cannot be had.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  wchar_t* sid = nullptr;
  std::wstring out;
  if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    out = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return out;
}

// Whether the file's access list is the one PrivateDescriptor makes: the
// user and the system, and no one else.
bool hasOwnerOnlyAccess(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring user = currentUserSid();
  int matched = 0;
  for (DWORD i = 0; dacl != nullptr && dacl->AceCount == 2 && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    wchar_t* sid = nullptr;
    if (GetAce(dacl, i, &ace) && ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
      if (sid == user || std::wstring(sid) == L"S-1-5-18") ++matched;
      LocalFree(sid);
    }
  }
  LocalFree(sd);
  return matched == 2;
}

// A security descriptor that lets the user who runs us, and the system, and
// no one else near a file, and keeps what the folder would hand down from
// applying: what mode 0600 means elsewhere.
class PrivateDescriptor {
 public:
  PrivateDescriptor() {
    const std::wstring user = currentUserSid();
    if (user.empty()) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
  }
  ~PrivateDescriptor() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
  // Null when none could be made: the file then takes what its folder gives.
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

base::Status OutputFile::Open(const std::string& path, int mode, bool exclusive) {
  mode_ = mode;  // Windows keeps only read-only, set once the file is closed
  // A file for its owner alone (the session, a backup being written) is
  // created with an access list to match, from its first byte.
  PrivateDescriptor priv;
  SECURITY_ATTRIBUTES attrs{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const bool ownerOnly = (mode & 077) == 0 && priv.get() != nullptr;
  if (ownerOnly) attrs.lpSecurityDescriptor = priv.get();
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         ownerOnly ? &attrs : nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
  fd_ = toNative(h);
  path_ = path;
  holdTempHandle(path, h);
  return base::OK;
}

base::Status OutputFile::Write(const char* data, size_t n) {
  if (fd_ == -1) return base::Error("write " + path_ + ": file is not open");
  return writeAll(toHandle(fd_), data, n, path_);
}

base::Status OutputFile::Close() {
  if (fd_ == -1) return base::OK;
  HANDLE h = toHandle(fd_);
  fd_ = -1;
  releaseTempHandle(h);
  if (!CloseHandle(h)) return lastError("close", path_);
  applyMode(WidePath(path_), mode_);
  return base::OK;
}

// --- Stale temporaries ---

namespace {

std::mutex g_sweptMu;
// Directories swept: volume serial number and file index.
std::set<std::tuple<DWORD, DWORD, DWORD>> g_swept;

// When this process was created, in FILETIME units.
ULONGLONG processStarted() {
  static const ULONGLONG started = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) GetSystemTimeAsFileTime(&created);
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }();
  return started;
}

// Removes the file at `path` when it is a plain file (no directory, no
// reparse point), last written before this process started and open
// nowhere: it is opened for deletion sharing nothing, which fails while any
// process (a run under way writing it) holds it open.
void removeIfStale(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO info{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) &&
      !(info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      static_cast<ULONGLONG>(info.LastWriteTime.QuadPart) < processStarted()) {
    FILE_DISPOSITION_INFO del{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del);
  }
  CloseHandle(h);
}

// Sweeps the directory open as `dir`, named `path`, unless done before.
void sweepIn(HANDLE dir, const std::string& path) {
  processStarted();  // noted before any file of this run is looked at
  BY_HANDLE_FILE_INFORMATION id{};
  if (!GetFileInformationByHandle(dir, &id) || !(id.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  {
    std::lock_guard<std::mutex> lock(g_sweptMu);
    if (!g_swept.insert({id.dwVolumeSerialNumber, id.nFileIndexHigh, id.nFileIndexLow}).second) return;
  }
  std::wstring prefix = WidePath(path);
  if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((prefix + L'*').c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (IsTemporaryName(Narrow(data.cFileName))) stale.push_back(prefix + data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const auto& p : stale) removeIfStale(p);
}

}  // namespace

void SweepStaleTemporaries(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  sweepIn(h, path);
  CloseHandle(h);
}

// --- Writing beneath a directory ---
//
// Each element below the root is opened without following a reparse point
// and refused when it is one. The handle of a directory is held (without
// FILE_SHARE_DELETE) while the next element is opened, and the handle of a
// file's directory until the file is in place: a directory with an open
// handle in it cannot be renamed, removed or replaced by a link, so the path
// that was checked stays the path that is written to.

BeneathDir::~BeneathDir() {
  if (root_fd_ != -1) CloseHandle(toHandle(root_fd_));
}

namespace {

HANDLE openDirNoFollow(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool validElement(const std::string& elem) {
  return !elem.empty() && elem != "." && elem != ".." && elem.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

base::Status BeneathDir::Open(const std::string& root) {
  if (auto err = platform::MakeDirs(root, 0755)) return err;
  // The root is taken as the user named it, links included.
  HANDLE h = CreateFileW(WidePath(root).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("open", root);
  if (root_fd_ != -1) CloseHandle(toHandle(root_fd_));
  root_fd_ = toNative(h);
  root_ = root;
  abs_root_ = absolutePath(root);
  return base::OK;
}

// Opens the first `count` elements of `parts` below the root, creating the
// missing ones; an element that is a reparse point or not a directory is an
// error. The result is a held handle of the last directory.
base::Result<NativeHandle> BeneathDir::openDir(const std::vector<std::string>& parts, size_t count, int mode) {
  (void)mode;
  if (root_fd_ == -1) return base::Error("write beneath " + root_ + ": not open");
  HANDLE cur = openDirNoFollow(WidePath(abs_root_));
  if (cur == INVALID_HANDLE_VALUE) return lastError("open", root_);
  std::string shown = root_;
  std::string abs = abs_root_;
  for (size_t i = 0; i < count; ++i) {
    const std::string& elem = parts[i];
    shown += "/" + elem;
    abs += "\\" + elem;
    if (!validElement(elem)) {
      CloseHandle(cur);
      return base::Error("create " + shown + ": invalid path element");
    }
    std::wstring w = WidePath(abs);
    if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      DWORD e = GetLastError();
      CloseHandle(cur);
      return winError("mkdir", shown, e);
    }
    HANDLE next = openDirNoFollow(w);
    DWORD e = GetLastError();
    CloseHandle(cur);
    if (next == INVALID_HANDLE_VALUE) return winError("open", shown, e);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(next, FileBasicInfo, &info, sizeof info)) {
      e = GetLastError();
      CloseHandle(next);
      return winError("open", shown, e);
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(next);
      return base::Error("create " + shown + ": not a directory (a link or file is in the way)");
    }
    cur = next;
  }
  return toNative(cur);
}

void BeneathDir::closeNative(NativeHandle h) { CloseHandle(toHandle(h)); }

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::CreateFile(
    const std::vector<std::string>& parts, int mode) {
  auto started = startFile(parts);
  if (!started) return started.error();
  std::unique_ptr<PendingFile> f = std::move(*started);
  std::string relDir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) relDir += "\\" + parts[i];
  if (!validElement(f->name_)) return base::Error("create " + f->shown_ + ": invalid file name");
  const std::string absDir = abs_root_ + relDir + "\\";
  DWORD existing = GetFileAttributesW(WidePath(absDir + f->name_).c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) &&
      !(existing & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return base::Error("open " + f->shown_ + ": is a directory");
  }
  // The bits a new file gets: only "read-only" means anything here.
  f->mode_ = mode;
  sweepIn(toHandle(f->dir_fd_), absDir);
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && f->fd_ == -1; ++attempt) {
    f->tmp_name_ = TemporaryName(f->name_.substr(0, 200), TemporaryKind::Unpacked, static_cast<uint32_t>(rd()));
    f->abs_tmp_ = absDir + f->tmp_name_;
    RemoveOnInterrupt(f->abs_tmp_);
    HANDLE h = CreateFileW(WidePath(f->abs_tmp_).c_str(), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      ForgetOnInterrupt(f->abs_tmp_);
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return winError("open", f->shown_, e);
      continue;
    }
    f->fd_ = toNative(h);
    holdTempHandle(f->abs_tmp_, h);
  }
  if (f->fd_ == -1) return base::Error("open " + f->shown_ + ": no free temporary name");
  return f;
}

BeneathDir::PendingFile::~PendingFile() {
  discard();
  if (dir_fd_ != -1) CloseHandle(toHandle(dir_fd_));
}

void BeneathDir::PendingFile::discard() {
  if (fd_ != -1) {
    // Marked for deletion through its own handle, so no other file of that
    // name can be hit.
    FILE_DISPOSITION_INFO del{TRUE};
    SetFileInformationByHandle(toHandle(fd_), FileDispositionInfo, &del, sizeof del);
    releaseTempHandle(toHandle(fd_));
    CloseHandle(toHandle(fd_));
    fd_ = -1;
  }
  if (!tmp_name_.empty()) {
    ForgetOnInterrupt(abs_tmp_);
    tmp_name_.clear();
  }
}

base::Status BeneathDir::PendingFile::Write(const char* data, size_t n) {
  if (fd_ == -1) return base::Error("write " + shown_ + ": file is not open");
  return writeAll(toHandle(fd_), data, n, shown_);
}

base::Status BeneathDir::PendingFile::Commit() {
  if (fd_ == -1) return base::Error("write " + shown_ + ": file is not open");
  HANDLE h = toHandle(fd_);
  const std::string target = abs_tmp_.substr(0, abs_tmp_.size() - tmp_name_.size()) + name_;
  const std::wstring wtarget = WidePath(target);

  // A file that is replaced keeps its attributes (read-only, hidden, ...); a
  // link is replaced by a file with the new bits. A read-only file cannot be
  // renamed over, so the flag moves to the new file first.
  DWORD old = GetFileAttributesW(wtarget.c_str());
  const bool replacesFile = old != INVALID_FILE_ATTRIBUTES &&
                            !(old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    DWORD attrs = replacesFile ? old : ((mode_ & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
    basic.FileAttributes = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  if (replacesFile && (old & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(wtarget.c_str(), old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }

  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + (wtarget.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(wtarget.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, wtarget.c_str(), (wtarget.size() + 1) * sizeof(wchar_t));
  if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) {
    DWORD e = GetLastError();
    if (replacesFile && (old & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(wtarget.c_str(), old);
    discard();
    return winError("rename", shown_, e);
  }
  fd_ = -1;
  releaseTempHandle(h);
  BOOL closed = CloseHandle(h);
  DWORD e = GetLastError();
  ForgetOnInterrupt(abs_tmp_);
  tmp_name_.clear();
  if (!closed) return winError("close", shown_, e);
  return base::OK;
}

}  // namespace tw::platform
