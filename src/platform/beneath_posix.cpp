// Writing beneath a root on POSIX systems: each element is opened relative
// to the one before it (openat) and never through a symbolic link.
#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/internal_posix.h"
#include "platform/interrupts.h"
#include "platform/ledger.h"
#include "platform/paths.h"
#include "platform/temporaries.h"

namespace tw::platform {

BeneathDir::~BeneathDir() {
  if (rootFd_ >= 0) ::close(rootFd_);
  if (lastFd_ >= 0) ::close(lastFd_);
}

base::Status BeneathDir::Open(const std::string& root) {
  if (auto err = platform::MakeDirs(root, 0755)) return err;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", root, errno);
  if (rootFd_ >= 0) ::close(rootFd_);
  if (lastFd_ >= 0) ::close(lastFd_);
  lastFd_ = -1;
  lastParts_.clear();
  rootFd_ = fd;
  root_ = root;
  absRoot_ = AbsolutePath(root);
  return base::OK;
}

// Opens the first `count` elements of `parts` below the root, creating the
// missing ones; an element that is a link or not a directory is an error.
base::Result<NativeHandle> BeneathDir::openDir(const std::vector<std::string>& parts, size_t count, int mode) {
  if (rootFd_ < 0) return base::Error("write beneath " + root_ + ": not open");
  if (lastFd_ >= 0 && lastParts_.size() == count &&
      std::equal(parts.begin(), parts.begin() + count, lastParts_.begin())) {
    int fd = ::dup(lastFd_);
    if (fd < 0) return ErrnoError("open", root_, errno);
    return fd;
  }
  int cur = ::dup(rootFd_);
  if (cur < 0) return ErrnoError("open", root_, errno);
  std::string shown = root_;
  for (size_t i = 0; i < count; ++i) {
    const std::string& elem = parts[i];
    shown += "/" + elem;
    if (elem.empty() || elem == "." || elem == ".." || elem.find('/') != std::string::npos) {
      ::close(cur);
      return base::Error("create " + shown + ": invalid path element");
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(cur, elem.c_str(), flags);
    if (next < 0 && errno == ENOENT) {  // missing: made here, then opened as any other
      if (::mkdirat(cur, elem.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        int e = errno;
        ::close(cur);
        return ErrnoError("mkdir", shown, e);
      }
      next = ::openat(cur, elem.c_str(), flags);
    }
    int e = errno;
    ::close(cur);
    if (next < 0) {
      if (e == ELOOP || e == ENOTDIR)
        return base::Error("create " + shown + ": not a directory (a link or file is in the way)");
      return ErrnoError("open", shown, e);
    }
    cur = next;
  }
  int kept = ::dup(cur);
  if (kept >= 0) {
    if (lastFd_ >= 0) ::close(lastFd_);
    lastFd_ = kept;
    lastParts_.assign(parts.begin(), parts.begin() + count);
  }
  return cur;
}

void BeneathDir::closeNative(NativeHandle h) { ::close(static_cast<int>(h)); }

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::CreateFile(const std::vector<std::string>& parts,
                                                                              int mode) {
  auto started = startFile(parts);
  if (!started) return started.error();
  std::unique_ptr<PendingFile> f = std::move(*started);
  const std::string rel = f->shown_.substr(root_.size());
  struct stat existing;
  if (::fstatat(f->dirFd_, f->name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return ErrnoError("open", f->shown_, EISDIR);
  }
  const std::string relDir = rel.substr(0, rel.size() - f->name_.size());
  // A new name too is written under a temporary one: a process killed
  // outright leaves a temporary for a later run to sweep, never a short file
  // under a name that looks whole.
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && f->fd_ < 0; ++attempt) {
    f->tmpName_ = TemporaryName(f->name_.substr(0, 200), TemporaryKind::Unpacked, static_cast<uint32_t>(rd()));
    f->absTmp_ = absRoot_ + relDir + f->tmpName_;
    RemoveOnInterrupt(f->absTmp_);
    NoteTemporaryMaking(f->absTmp_);
    f->fd_ = ::openat(f->dirFd_, f->tmpName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (f->fd_ < 0) {
      int e = errno;
      EndTemporary(f->absTmp_);
      if (e != EEXIST) return ErrnoError("open", f->shown_, e);
      continue;
    }
    MarkLive(f->fd_);
    NoteTemporaryMade(f->absTmp_, f->fd_);
  }
  if (f->fd_ < 0) return base::Error("open " + f->shown_ + ": no free temporary name");
  return f;
}

BeneathDir::PendingFile::~PendingFile() {
  discard();
  if (dirFd_ >= 0) ::close(dirFd_);
}

void BeneathDir::PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmpName_.empty()) {
    ::unlinkat(dirFd_, tmpName_.c_str(), 0);
    EndTemporary(absTmp_);
    tmpName_.clear();
  }
}

base::Status BeneathDir::PendingFile::Write(const char* data, size_t n) {
  if (fd_ < 0) return base::Error("write " + shown_ + ": file is not open");
  return WriteAll(fd_, data, n, shown_);
}

base::Status BeneathDir::PendingFile::Commit() {
  if (fd_ < 0) return base::Error("write " + shown_ + ": file is not open");
  int fd = fd_;
  fd_ = -1;
  // A file that is replaced keeps its permission bits; a link is replaced
  // by a file with the new bits.
  struct stat existing;
  if (::fstatat(dirFd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  if (::close(fd) != 0) {
    int e = errno;
    discard();
    return ErrnoError("close", shown_, e);
  }
  if (::renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) {
    int e = errno;
    discard();
    return ErrnoError("rename", shown_, e);
  }
  EndTemporary(absTmp_);
  tmpName_.clear();
  return base::OK;
}

}  // namespace tw::platform
