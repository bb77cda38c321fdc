// Paths and file names on Windows: drive, share and extended paths, the
// names Windows refuses, and names compared as Windows compares them.
#include "platform/paths.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/internal_windows.h"
#include "platform/windows_text.h"

namespace tw::platform {

// Answers questions about Windows paths and names by handing UTF-16 text to the system and
// returning UTF-8. Input goes through Widen or WidePath, the Win32 call fills a wide buffer, and
// Narrow turns the answer back; the buffer is first sized from the call's own answer or from a
// guess that can grow. The checks on words and names work on the bytes alone and touch no file.
// Failures come back as a Result, except in AbsolutePath, which falls back to its input.
std::string AbsolutePath(const std::string& path) {
  std::wstring w = Widen(path);
  // With no buffer the call returns the size with the terminator, with one the length without it:
  // for C:\dir first 7, then 6, so the second resize drops the terminator.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return Narrow(out);
}

char PathSeparator() { return '\\'; }

bool IsLocalPathWord(const std::string& w) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  const bool letter = w.size() >= 3 && ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z'));
  // "c:/x" passes; "C:x" does not, being relative to the drive's current directory.
  if (letter && w[1] == ':' && isSep(w[2])) return true;
  if (w.size() >= 2 && w[0] == '\\' && w[1] == '\\') return true;
  return w.rfind(".\\", 0) == 0 || w.rfind("..\\", 0) == 0;
}

std::string NameProblem(const std::string& element) {
  for (unsigned char c : element) {
    if (c < 0x20) return "Windows names cannot hold control characters";
    // strchr would also match a zero byte, at the list's terminator, but the control character
    // test above has already returned for it.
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
  // "com1.txt" gives the stem COM1 and is refused; COM0 and COM10 pass.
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

base::Result<std::string> ResolveLinks(const std::string& path) {
  // Asking for no access rights is enough to query the path, and FILE_FLAG_BACKUP_SEMANTICS is
  // what lets a directory be opened.
  HANDLE h = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("realpath", path);
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  // Read before CloseHandle, which may change the last error.
  DWORD err = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return WinError("realpath", path, err);
  buf.resize(n);
  // The system's answer is in its long form: \\?\C:\dir or \\?\UNC\host\share.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return Narrow(buf);
}

base::Result<std::string> CurrentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return LastError("getwd", "");
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return LastError("getwd", "");
  buf.resize(n);
  return Narrow(buf);
}

}  // namespace tw::platform
