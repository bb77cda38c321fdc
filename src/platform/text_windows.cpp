// UTF-8 inside the program, UTF-16 at the Win32 calls: the conversions, paths
// as Win32 takes them, and the system's words for an error code.
#include "platform/windows_text.h"

#include <windows.h>

#include <string>

#include "platform/internal_windows.h"

namespace tw::platform {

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
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified";
    case ERROR_ACCESS_DENIED:
      return "Access is denied";
    case ERROR_FILE_EXISTS:
      return "The file exists";
    case ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists";
    case ERROR_DIRECTORY:
      return "The directory name is invalid";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf),
                           0, nullptr);
  std::string out = n > 0 ? Narrow(std::wstring(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

base::Error WinError(const std::string& op, const std::string& path, DWORD code) {
  std::string msg = op;
  // A path in Windows' own form: one separator throughout.
  std::string shown = path;
  for (auto& c : shown) {
    if (c == '/') c = '\\';
  }
  if (!path.empty()) msg += " " + shown;
  msg += ": " + SystemMessage(code);
  const base::ErrorKind kind = IsNotFound(code)                                            ? base::ErrorKind::NotFound
                               : code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? base::ErrorKind::Exists
                                                                                           : base::ErrorKind::Generic;
  return base::Error(msg, kind);
}

base::Error LastError(const std::string& op, const std::string& path) { return WinError(op, path, GetLastError()); }

}  // namespace tw::platform
