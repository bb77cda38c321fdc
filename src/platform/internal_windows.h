// What the Windows files of the platform layer share among themselves: paths
// and errors in Windows' form, handles in NativeHandle fields, whole writes,
// the handles of registered temporaries and the sweep. Windows build only; no
// caller outside src/platform/ sees it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace tw::platform {

// --- Interface ---

// `path` as Win32 takes it: UTF-16 with backslashes, in the extended form
// ("\\?\") when it may come near the classic limit of MAX_PATH.
std::wstring WidePath(const std::string& path);
// Whether a Win32 error code says that the file or a folder of its path is
// missing.
bool IsNotFound(DWORD code);
// The error of a failed call: "OP PATH: the system's words", the path with
// backslashes, NotFound or Exists where the code says so; LastError with
// GetLastError's code.
base::Error WinError(const std::string& op, const std::string& path, DWORD code);
base::Error LastError(const std::string& op, const std::string& path);

// HANDLEs in the NativeHandle fields of the platform classes; kNoHandle (-1)
// is INVALID_HANDLE_VALUE.
inline NativeHandle ToNative(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }
inline HANDLE ToHandle(NativeHandle v) { return reinterpret_cast<HANDLE>(v); }

// Writes all `n` bytes through `h`.
base::Status WriteAll(HANDLE h, const char* data, size_t n, const std::string& path);
// The handle a registered temporary (RemoveOnInterrupt) is written through,
// which an interrupt closes once the file is deleted: noted when it is
// opened, forgotten before it is closed.
void HoldTempHandle(const std::string& path, HANDLE h);
void ReleaseTempHandle(HANDLE h);

}  // namespace tw::platform
