// Writing beneath a root on Windows.
//
// Each element below the root is opened without following a reparse point
// and refused when it is one. The handle of a directory is held (without
// FILE_SHARE_DELETE) while the next element is opened, and the handle of a
// file's directory until the file is in place: a directory with an open
// handle in it cannot be renamed, removed or replaced by a link, so the path
// that was checked stays the path that is written to.
#include "platform/beneath.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/internal_windows.h"
#include "platform/interrupts.h"
#include "platform/ledger.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

// The system's CreateFile macro would rename BeneathDir::CreateFile here only.
#undef CreateFile

namespace tw::platform {

BeneathDir::~BeneathDir() {
  if (rootFd_ != -1) CloseHandle(ToHandle(rootFd_));
}

namespace {

HANDLE openDirNoFollow(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
  if (h == INVALID_HANDLE_VALUE) return LastError("open", root);
  if (rootFd_ != -1) CloseHandle(ToHandle(rootFd_));
  rootFd_ = ToNative(h);
  root_ = root;
  absRoot_ = AbsolutePath(root);
  return base::OK;
}

// Opens the first `count` elements of `parts` below the root, creating the
// missing ones; an element that is a reparse point or not a directory is an
// error. The result is a held handle of the last directory.
base::Result<NativeHandle> BeneathDir::openDir(const std::vector<std::string>& parts, size_t count, int mode) {
  (void)mode;
  if (rootFd_ == -1) return base::Error("write beneath " + root_ + ": not open");
  HANDLE cur = openDirNoFollow(WidePath(absRoot_));
  if (cur == INVALID_HANDLE_VALUE) return LastError("open", root_);
  std::string shown = root_;
  std::string abs = absRoot_;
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
      return WinError("mkdir", shown, e);
    }
    HANDLE next = openDirNoFollow(w);
    DWORD e = GetLastError();
    CloseHandle(cur);
    if (next == INVALID_HANDLE_VALUE) return WinError("open", shown, e);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(next, FileBasicInfo, &info, sizeof info)) {
      e = GetLastError();
      CloseHandle(next);
      return WinError("open", shown, e);
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(next);
      return base::Error("create " + shown + ": not a directory (a link or file is in the way)");
    }
    cur = next;
  }
  return ToNative(cur);
}

void BeneathDir::closeNative(NativeHandle h) { CloseHandle(ToHandle(h)); }

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::CreateFile(const std::vector<std::string>& parts,
                                                                              int mode) {
  auto started = startFile(parts);
  if (!started) return started.error();
  std::unique_ptr<PendingFile> f = std::move(*started);
  std::string relDir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) relDir += "\\" + parts[i];
  if (!validElement(f->name_)) return base::Error("create " + f->shown_ + ": invalid file name");
  const std::string absDir = absRoot_ + relDir + "\\";
  DWORD existing = GetFileAttributesW(WidePath(absDir + f->name_).c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) &&
      !(existing & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return base::Error("open " + f->shown_ + ": is a directory");
  }
  // The bits a new file gets: only "read-only" means anything here.
  f->mode_ = mode;
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && f->fd_ == -1; ++attempt) {
    f->tmpName_ = TemporaryName(f->name_.substr(0, 200), TemporaryKind::Unpacked, static_cast<uint32_t>(rd()));
    f->absTmp_ = absDir + f->tmpName_;
    RemoveOnInterrupt(f->absTmp_);
    NoteTemporaryMaking(f->absTmp_);
    HANDLE h = CreateFileW(WidePath(f->absTmp_).c_str(), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      EndTemporary(f->absTmp_);
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return WinError("open", f->shown_, e);
      continue;
    }
    f->fd_ = ToNative(h);
    HoldTempHandle(f->absTmp_, h);
    NoteTemporaryMade(f->absTmp_, f->fd_);
  }
  if (f->fd_ == -1) return base::Error("open " + f->shown_ + ": no free temporary name");
  return f;
}

BeneathDir::PendingFile::~PendingFile() {
  discard();
  if (dirFd_ != -1) CloseHandle(ToHandle(dirFd_));
}

void BeneathDir::PendingFile::discard() {
  if (fd_ != -1) {
    // Marked for deletion through its own handle, so no other file of that
    // name can be hit.
    FILE_DISPOSITION_INFO del{TRUE};
    SetFileInformationByHandle(ToHandle(fd_), FileDispositionInfo, &del, sizeof del);
    ReleaseTempHandle(ToHandle(fd_));
    CloseHandle(ToHandle(fd_));
    fd_ = -1;
  }
  if (!tmpName_.empty()) {
    EndTemporary(absTmp_);
    tmpName_.clear();
  }
}

base::Status BeneathDir::PendingFile::Write(const char* data, size_t n) {
  if (fd_ == -1) return base::Error("write " + shown_ + ": file is not open");
  return WriteAll(ToHandle(fd_), data, n, shown_);
}

base::Status BeneathDir::PendingFile::Commit() {
  if (fd_ == -1) return base::Error("write " + shown_ + ": file is not open");
  HANDLE h = ToHandle(fd_);
  const std::string target = absTmp_.substr(0, absTmp_.size() - tmpName_.size()) + name_;
  const std::wstring wtarget = WidePath(target);

  // A file that is replaced keeps its attributes (read-only, hidden, ...); a
  // link is replaced by a file with the new bits. A read-only file cannot be
  // renamed over, so the flag moves to the new file first.
  DWORD old = GetFileAttributesW(wtarget.c_str());
  const bool replacesFile =
      old != INVALID_FILE_ATTRIBUTES && !(old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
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
    return WinError("rename", shown_, e);
  }
  fd_ = -1;
  ReleaseTempHandle(h);
  BOOL closed = CloseHandle(h);
  DWORD e = GetLastError();
  EndTemporary(absTmp_);
  tmpName_.clear();
  if (!closed) return WinError("close", shown_, e);
  return base::OK;
}

}  // namespace tw::platform
