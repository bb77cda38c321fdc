// Files on Windows, through handles and wide paths.
//
// Windows has no permission bits: a read-only file reads as mode 0444, any
// other file as 0666, a directory as 0777; setting a mode without the owner's
// write bit makes a file read-only. Windows has no file-creation mask either.
// A reparse point (symbolic link, junction) is reported as a symbolic link.
#include "platform/files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internal_windows.h"
#include "platform/windows_text.h"

namespace tw::platform {

base::Status WriteAll(HANDLE h, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return LastError("write", path);
    data += written;
    n -= written;
  }
  return base::OK;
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

bool HasRunBits() { return false; }

base::Status RenameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError("rename", to);
  }
  return base::OK;
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastError("rename", to);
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
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("chmod", path);
  DWORD want = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !SetFileAttributesW(w.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want)) {
    return LastError("chmod", path);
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
    return LastError("mkdir", path);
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
  info.mtimeSec = since >= 0 ? since / 10000000 : (since - 9999999) / 10000000;
  info.mtimeNsec = (since - info.mtimeSec * 10000000) * 100;
  return info;
}

}  // namespace

base::Result<FileInfo> Lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return LastError("lstat", path);
  return infoFrom(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

base::Result<FileInfo> Stat(const std::string& path) {
  // Opened (links followed) for its attributes only; a directory needs
  // backup semantics to be opened at all.
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("stat", path);
  BY_HANDLE_FILE_INFORMATION data;
  const BOOL ok = GetFileInformationByHandle(h, &data);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return WinError("stat", path, err);
  return infoFrom(data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), data.nFileSizeHigh,
                  data.nFileSizeLow, data.ftLastWriteTime);
}

base::Result<FileIdentity> IdentityOf(const std::string& path) {
  // The link itself, not what it names; a folder needs backup semantics.
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("lstat", path);
  BY_HANDLE_FILE_INFORMATION data;
  const BOOL ok = GetFileInformationByHandle(h, &data);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return WinError("lstat", path, err);
  return FileIdentity{data.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

InputFile::~InputFile() { Close(); }

base::Status InputFile::Open(const std::string& path) {
  Close();
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  // A device or a pipe opened by name is no file on a disk.
  BY_HANDLE_FILE_INFORMATION data;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return base::Error("read " + path + ": not a regular file", base::ErrorKind::NotRegular);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return base::OK;
}

base::Result<size_t> InputFile::Read(char* buf, size_t n) {
  if (handle_ == -1) return base::Error("read " + path_ + ": file is not open");
  DWORD got = 0;
  const DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr)) return LastError("read", path_);
  return static_cast<size_t>(got);
}

void InputFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

base::Status RemoveFile(const std::string& path) {
  const std::wstring w = WidePath(path);
  if (DeleteFileW(w.c_str())) return base::OK;
  DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return base::OK;
  // Windows refuses to delete a read-only file, where POSIX removes any file
  // of a writable directory. A program installed read-only and moved aside
  // by self-update would otherwise stay as its ".old" file for good: the
  // attribute goes first, and comes back if the file still cannot go.
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
      !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD writable = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(w.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) {
      if (DeleteFileW(w.c_str())) return base::OK;
      e = GetLastError();
      SetFileAttributesW(w.c_str(), attrs);
    }
  }
  return WinError("remove", path, e);
}

base::Status RemoveEmptyDir(const std::string& path) {
  if (!RemoveDirectoryW(WidePath(path).c_str())) return LastError("remove", path);
  return base::OK;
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
    return LastError("open", path);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(data.cFileName));
  } while (FindNextFileW(h, &data));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return WinError("read", path, err);
  return names;
}

base::Status CheckReadable(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  CloseHandle(h);
  return base::OK;
}

OutputFile::~OutputFile() {
  if (fd_ != -1) {
    ReleaseTempHandle(ToHandle(fd_));
    CloseHandle(ToHandle(fd_));
  }
}

namespace {

// The SID of the user who runs us, as text ("S-1-5-21-..."); empty when it
// cannot be had.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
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
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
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
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  ownerOnly ? &attrs : nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  fd_ = ToNative(h);
  path_ = path;
  HoldTempHandle(path, h);
  return base::OK;
}

base::Status OutputFile::Write(const char* data, size_t n) {
  if (fd_ == -1) return base::Error("write " + path_ + ": file is not open");
  return WriteAll(ToHandle(fd_), data, n, path_);
}

base::Status OutputFile::Close() {
  if (fd_ == -1) return base::OK;
  HANDLE h = ToHandle(fd_);
  fd_ = -1;
  ReleaseTempHandle(h);
  if (!CloseHandle(h)) return LastError("close", path_);
  applyMode(WidePath(path_), mode_);
  return base::OK;
}

}  // namespace tw::platform
