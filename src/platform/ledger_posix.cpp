// The ledger's file on POSIX systems: opened for appending, owner-only, and
// locked with flock, which every process that keeps the ledger takes.
#include <fcntl.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/internal_posix.h"
#include "platform/ledger_file.h"

namespace tw::platform {

// The handle is reset to kNoHandle, so a second Close, or the destructor after it, does nothing
// and the object can be opened again.
void LedgerFile::Close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

base::Status LedgerFile::Open(const std::string& path, bool create) {
  // O_NOFOLLOW makes a symbolic link as the last component fail here, and O_NONBLOCK keeps the
  // open from waiting on a special file; it is cleared once the type is known. The mode 0600
  // counts only when the file is created.
  const int fd = ::open(
      path.c_str(), O_RDWR | O_APPEND | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoError("open", path, errno);
  struct stat st;
  // Checked on the descriptor, not the path, so the file examined is the very one used afterwards.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Error("open " + path + ": not a regular file", base::ErrorKind::NotRegular);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  return base::OK;
}

base::Status LedgerFile::Lock() {
  // Blocks until the other holder unlocks; a signal may cut the wait short, which is no failure,
  // so it is taken up again.
  while (::flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return ErrnoError("lock", "", errno);
  }
  return base::OK;
}

void LedgerFile::Unlock() { (void)::flock(static_cast<int>(handle_), LOCK_UN); }

base::Result<std::string> LedgerFile::ReadAll(size_t limit) {
  const int fd = static_cast<int>(handle_);
  std::string out;
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    // Reads at its own offset, so each call starts from byte 0 whatever was read or written
    // before.
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", "", errno);
    }
    if (got == 0) return out;
    // A file of exactly `limit` bytes passes; one more byte gives TooLarge, before it is added.
    if (out.size() + static_cast<size_t>(got) > limit) {
      return base::Error("read: the ledger is too large", base::ErrorKind::TooLarge);
    }
    out.append(buf, static_cast<size_t>(got));
    at += got;
  }
}

base::Status LedgerFile::Append(const std::string& text) {
  // O_APPEND: at the end, whatever another process made of the file.
  return WriteAll(static_cast<int>(handle_), text.data(), text.size(), "");
}

base::Status LedgerFile::Rewrite(const std::string& text) {
  // No seek is needed after the cut: O_APPEND puts the next write at the new end, byte 0.
  if (::ftruncate(static_cast<int>(handle_), 0) != 0) return ErrnoError("truncate", "", errno);
  return Append(text);
}

}  // namespace tw::platform
