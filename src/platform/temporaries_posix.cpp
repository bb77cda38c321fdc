// Temporaries on POSIX systems: a temporary being written holds a shared
// lock, which the sweep of a later run must be able to take exclusively
// before it removes a recorded temporary.
#include <fcntl.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/internal_posix.h"
#include "platform/ledger_file.h"

namespace tw::platform {
namespace {

// When this process started, near enough: before anything it writes.
const struct timespec g_started = [] {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

bool writtenBeforeStart(const FileInfo& info) {
  return info.mtimeSec < g_started.tv_sec || (info.mtimeSec == g_started.tv_sec && info.mtimeNsec < g_started.tv_nsec);
}

}  // namespace

// A temporary being written holds a shared lock for as long as it is open:
// a sweeping run that cannot take the lock exclusively leaves it alone, so a
// run under way beside it keeps its file however long it stalls.
void MarkLive(int fd) { (void)::flock(fd, LOCK_SH | LOCK_NB); }

base::Result<FileIdentity> IdentityOfHandle(NativeHandle handle) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return ErrnoError("stat", "", errno);
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool RemoveStaleTemporary(const std::string& path, const FileIdentity* id, int64_t notBeforeSec) {
  // Opened without following a link and without waiting on a pipe: what is
  // examined, locked and removed is one file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;  // gone, or a link or something else now: not ours to touch
  bool settled = true;
  struct stat opened;
  struct stat now;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    const FileInfo info = InfoFrom(opened);
    const bool same = id != nullptr ? opened.st_dev == static_cast<dev_t>(id->device) &&
                                          opened.st_ino == static_cast<ino_t>(id->number)
                                    : info.mtimeSec >= notBeforeSec;
    // Written since this run started, or locked: a run under way (one that
    // has closed its temporary and is about to rename it, or writes it).
    if (same && (!writtenBeforeStart(info) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
      settled = false;
    } else if (same && ::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
  }
  ::close(fd);
  return settled;
}

}  // namespace tw::platform
