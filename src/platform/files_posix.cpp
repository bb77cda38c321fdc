// Files on POSIX systems: metadata from stat, permission bits as they are,
// writes through file descriptors.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>  // major, minor
#endif
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/internal_posix.h"

namespace tw::platform {

// Carries out file operations through POSIX system calls and turns errno into a base::Error, with
// kinds of their own for a missing and an existing name. Lstat and Stat pass what the kernel
// reports through InfoFrom. InputFile and OutputFile each hold one descriptor, negative while
// closed; an OutputFile sends its data through WriteAll, and only an explicit Close reports a
// failing close, as the destructor ignores it. The error number is handed in as an argument,
// because a cleanup call made before the error is built may change errno.
base::Error ErrnoError(const std::string& op, const std::string& path, int err) {
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": ";
  msg += std::strerror(err);
  const base::ErrorKind kind = err == ENOENT   ? base::ErrorKind::NotFound
                               : err == EEXIST ? base::ErrorKind::Exists
                                               : base::ErrorKind::Generic;
  return base::Error(msg, kind);
}

// write may take fewer bytes than asked: of 10 bytes with 4 written, the next call gets data + 4
// and 6. After an error, part of the data may already be in the file.
base::Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      // A signal came before any byte was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      return ErrnoError("write", path, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return base::OK;
}

bool HasRunBits() { return true; }

// Replaces `to` in one step, so others see the old file or the new one. Across file systems rename
// fails with EXDEV.
base::Status RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError("rename", to, errno);
  return base::OK;
}

// Tries up to three ways, the strictest first; whichever finds the name taken reports
// ErrorKind::Exists.
base::Status RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return base::OK;
  // These three mean that the kernel or the file system lacks the flag, so the next way is tried;
  // other errors are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ErrnoError("rename", to, errno);
#endif
  // A second name that only succeeds where none is, then the first dropped.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return base::OK;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return ErrnoError("rename", to, errno);
  // A file system without links (FAT): look, then rename, which leaves a
  // moment in which another process could take the name.
  struct stat st;
  // rename would replace the file without a word. lstat also sees a dangling link as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return ErrnoError("rename", to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError("rename", to, errno);
  return base::OK;
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

base::Status Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return ErrnoError("chmod", path, errno);
  return base::OK;
}

// 0666 with a mask of 022 gives 0644.
int NewFileMode(int mode) {
  // The mask can only be read by setting it; it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~static_cast<int>(mask);
}

// Goes up by recursion to the nearest existing directory, then creates downwards. Each new
// directory gets `mode` less the umask.
base::Status MakeDirs(const std::string& path, int mode) {
  if (path.empty()) return base::OK;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::OK;
    return base::Error("mkdir " + path + ": not a directory");
  }
  std::filesystem::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto err = MakeDirs(p.parent_path().native(), mode)) return err;
  }
  // Another process may have made it since the stat; and for "a/b/" the parent step has already
  // made "a/b".
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return ErrnoError("mkdir", path, errno);
  }
  return base::OK;
}

// st_mode holds type and permissions together: 0100644 gives Regular and 0644. The mask 07777 also
// keeps the setuid, setgid and sticky bits.
FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  using Kind = FileInfo::Kind;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      info.kind = Kind::Regular;
      break;
    case S_IFDIR:
      info.kind = Kind::Directory;
      break;
    case S_IFLNK:
      info.kind = Kind::Symlink;
      break;
    case S_IFCHR:
      info.kind = Kind::CharDevice;
      break;
    case S_IFBLK:
      info.kind = Kind::BlockDevice;
      break;
    case S_IFIFO:
      info.kind = Kind::Fifo;
      break;
    case S_IFSOCK:
      info.kind = Kind::Socket;
      break;
    default:
      info.kind = Kind::Other;
      break;
  }
  info.mode = static_cast<int>(st.st_mode & 07777);
  info.size = static_cast<int64_t>(st.st_size);
#if defined(__APPLE__)
  info.mtimeSec = static_cast<int64_t>(st.st_mtimespec.tv_sec);
  info.mtimeNsec = static_cast<int64_t>(st.st_mtimespec.tv_nsec);
#else
  info.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
  // st_rdev has a meaning for device nodes only.
  if (info.kind == Kind::CharDevice || info.kind == Kind::BlockDevice) {
    info.devmajor = static_cast<int64_t>(major(st.st_rdev));
    info.devminor = static_cast<int64_t>(minor(st.st_rdev));
  }
  return info;
}

// Describes a symbolic link itself, where Stat describes its target and fails if that is missing.
base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("lstat", path, errno);
  return InfoFrom(st);
}

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
  return InfoFrom(st);
}

// Device and inode together tell files apart: two hard links to one file give equal identities,
// while a symbolic link has its own.
base::Result<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("lstat", path, errno);
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

InputFile::~InputFile() { Close(); }

base::Status InputFile::Open(const std::string& path) {
  // Reopening must not leak the old descriptor, and a failed open leaves the object closed.
  Close();
  // Without O_NONBLOCK opening a pipe waits for a writer; with it, the
  // kind is known before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return ErrnoError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Error("read " + path + ": not a regular file", base::ErrorKind::NotRegular);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  path_ = path;
  return base::OK;
}

// Returns 0 at the end of the file and may return fewer than n bytes before it, so callers read
// until 0.
base::Result<size_t> InputFile::Read(char* buf, size_t n) {
  if (handle_ < 0) return base::Error("read " + path_ + ": file is not open");
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return ErrnoError("read", path_, errno);
  }
}

void InputFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// A file already gone counts as removed, while RemoveEmptyDir reports a missing directory.
base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove", path, errno);
  return base::OK;
}

base::Status RemoveEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return ErrnoError("remove", path, errno);
  return base::OK;
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return ErrnoError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return ErrnoError("read", path, err);
  return names;
}

base::Status CheckReadable(const std::string& path) {
  // O_NONBLOCK keeps a pipe without a writer from holding up the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoError("open", path, errno);
  ::close(fd);
  return base::OK;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status OutputFile::Open(const std::string& path, int mode, bool exclusive) {
  // An exclusive open fails with Exists on a taken name; otherwise an existing file is emptied and
  // keeps its permission bits.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return ErrnoError("open", path, errno);
  if (exclusive) {
    // The umask may have narrowed the bits; a fresh file gets exactly `mode`.
    ::fchmod(fd, static_cast<mode_t>(mode));
    MarkLive(fd);
  }
  fd_ = fd;
  mode_ = mode;
  path_ = path;
  return base::OK;
}

base::Status OutputFile::Write(const char* data, size_t n) {
  if (fd_ < 0) return base::Error("write " + path_ + ": file is not open");
  return WriteAll(fd_, data, n, path_);
}

base::Status OutputFile::Close() {
  if (fd_ < 0) return base::OK;
  int fd = fd_;
  // Cleared before close, so that neither a second Close nor the destructor closes a number that
  // may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return ErrnoError("close", path_, errno);
  return base::OK;
}

}  // namespace tw::platform
