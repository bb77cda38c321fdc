// Temporaries on Windows: a file that any process holds open cannot be
// opened for deletion sharing nothing, so the temporary of a run under way
// stays when a later run sweeps what the ledger records.
#include <windows.h>

#include <string>

#include "platform/internal_windows.h"
#include "platform/ledger_file.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

// When this process was created, in FILETIME units.
ULONGLONG processStarted() {
  static const ULONGLONG started = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) GetSystemTimeAsFileTime(&created);
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }();
  return started;
}

// Seconds since 1970 of a FILETIME value.
int64_t unixSeconds(ULONGLONG filetime) { return static_cast<int64_t>(filetime / 10000000ULL) - 11644473600LL; }

const bool g_startNoted = (processStarted(), true);

}  // namespace

base::Result<FileIdentity> IdentityOfHandle(NativeHandle handle) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(ToHandle(handle), &data)) return LastError("stat", "");
  return FileIdentity{data.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

bool RemoveStaleTemporary(const std::string& path, const FileIdentity* id, int64_t notBeforeSec) {
  (void)g_startNoted;
  // Opened for deletion sharing nothing, the link itself and not what it
  // names: this fails while any process (a run under way) holds it open.
  HANDLE h = CreateFileW(WidePath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION;  // else: still written
  }
  bool settled = true;
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(h, &data) &&
      !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    const ULONGLONG written =
        (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    const FileIdentity found{data.dwVolumeSerialNumber,
                             (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    const bool same = id != nullptr ? found == *id : unixSeconds(written) >= notBeforeSec;
    if (same && written >= processStarted()) {
      settled = false;  // written since this run started: a run under way
    } else if (same) {
      FILE_DISPOSITION_INFO del{TRUE};
      SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del);
    }
  }
  CloseHandle(h);
  return settled;
}

}  // namespace tw::platform
