// The sweep of stale temporaries on Windows: a file that any process holds
// open cannot be opened for deletion sharing nothing, so the temporary of a
// run under way stays.
#include "platform/temporaries.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/internal_windows.h"
#include "platform/windows_text.h"

namespace tw::platform {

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

}  // namespace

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

void SweepStaleTemporaries(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  sweepIn(h, path);
  CloseHandle(h);
}

}  // namespace tw::platform
