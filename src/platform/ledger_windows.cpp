// The ledger's file on Windows: opened for appending, owner-only by the
// folder it is in, and locked with LockFileEx on one byte far past its end,
// a lock used as a mutex between processes that never covers the data.
#include <windows.h>

#include <string>

#include "platform/internal_windows.h"
#include "platform/ledger_file.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

// The two halves make the offset 0x40000000 * 2^32 = 2^62. Windows enforces byte-range locks
// against reads and writes through other handles, so a lock over real data would block them. Lock
// and Unlock both take the range from here, since an unlock must name exactly the range locked.
OVERLAPPED lockRange() {
  OVERLAPPED ov{};
  ov.Offset = 0;
  ov.OffsetHigh = 0x40000000;
  return ov;
}

}  // namespace

void LedgerFile::Close() {
  if (handle_ != kNoHandle) CloseHandle(ToHandle(handle_));
  handle_ = kNoHandle;
}

base::Status LedgerFile::Open(const std::string& path, bool create) {
  // All sharing modes are given because the handle stays open between uses: without them another
  // process could not open the ledger meanwhile. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself,
  // not its target, so the attribute check below can see and refuse it.
  HANDLE h = CreateFileW(
      WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  BY_HANDLE_FILE_INFORMATION data;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(h);
    return base::Error("open " + path + ": not a regular file", base::ErrorKind::NotRegular);
  }
  handle_ = ToNative(h);
  return base::OK;
}

base::Status LedgerFile::Lock() {
  OVERLAPPED ov = lockRange();
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the other holder unlocks.
  if (!LockFileEx(ToHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) return LastError("lock", "");
  return base::OK;
}

void LedgerFile::Unlock() {
  OVERLAPPED ov = lockRange();
  UnlockFileEx(ToHandle(handle_), 0, 1, 0, &ov);
}

base::Result<std::string> LedgerFile::ReadAll(size_t limit) {
  HANDLE h = ToHandle(handle_);
  LARGE_INTEGER zero{};
  // ReadFile goes on from the handle's file pointer, which an earlier read or write has moved, so
  // it is set back first.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return LastError("read", "");
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return LastError("read", "");
    // A read that succeeds with zero bytes is the end of the file.
    if (got == 0) return out;
    if (out.size() + got > limit) return base::Error("read: the ledger is too large", base::ErrorKind::TooLarge);
    out.append(buf, got);
  }
}

base::Status LedgerFile::Append(const std::string& text) {
  HANDLE h = ToHandle(handle_);
  LARGE_INTEGER zero{};
  // The handle has no append mode, so seeking and writing are two steps; only the lock held by the
  // caller keeps another process from writing between them.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return LastError("write", "");
  return WriteAll(h, text.data(), text.size(), "");
}

base::Status LedgerFile::Rewrite(const std::string& text) {
  HANDLE h = ToHandle(handle_);
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the file pointer, hence the move to 0 first; the pointer stays there for
  // the write.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return LastError("truncate", "");
  return WriteAll(h, text.data(), text.size(), "");
}

}  // namespace tw::platform
