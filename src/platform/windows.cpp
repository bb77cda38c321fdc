// Windows implementation of the platform layer. Built only by the Windows
// configuration; the POSIX build uses posix.cpp.
//
// To do for the Windows build: each declaration of platform.h implemented
// with the Win32 API — GetModuleFileNameW for ExecutablePath,
// GetFinalPathNameByHandleW for ResolveLinks, USERPROFILE for HomeDir,
// _wputenv_s for SetEnv, CreateProcessW with an argument string
// quoted per CommandLineToArgvW rules for RunProcess, "rundll32
// url.dll,FileProtocolHandler <url>" for OpenURL, SetConsoleCtrlHandler for
// IgnoreInterrupts, SetConsoleMode without ENABLE_ECHO_INPUT for
// ReadPasswordLine, CreateFileW with CREATE_NEW for exclusive files and
// MoveFileExW(MOVEFILE_REPLACE_EXISTING) for WriteFileAtomic; GetFileAttributesExW for Lstat
// (mode 0666 for a writable file, 0444 for a read-only one, 0777 for a
// directory; a reparse point reported as a symbolic link).
// NewFileMode: Windows has no file-creation mask; return `mode` unchanged.
// RemoveOnInterrupt: the console control handler (which runs on its own
// thread) deletes the registered files before the process ends. BeneathDir:
// each element opened with CreateFileW(FILE_FLAG_OPEN_REPARSE_POINT |
// FILE_FLAG_BACKUP_SEMANTICS) and refused when it is a reparse point, the
// file renamed into place with SetFileInformationByHandle(FileRenameInfo).
#include "platform/platform.h"

namespace tw::platform {

const char* ExecutableSuffix() { return ".exe"; }
const char* OSName() { return "windows"; }
const char* ArchName() { return "amd64"; }

}  // namespace tw::platform
