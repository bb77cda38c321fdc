// The sweep of stale temporaries on POSIX systems: a temporary being written
// holds a shared lock, which a sweeping run must be able to take exclusively.
#include "platform/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/internal_posix.h"

namespace tw::platform {
namespace {

// When this process started, near enough: before anything it writes.
const struct timespec g_started = [] {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

std::mutex g_sweptMu;
std::set<std::pair<dev_t, ino_t>> g_swept;

}  // namespace

// A temporary being written holds a shared lock for as long as it is open:
// a sweeping run that cannot take the lock exclusively leaves it alone, so a
// run under way beside it keeps its file however long it stalls.
void markLive(int fd) { (void)::flock(fd, LOCK_SH | LOCK_NB); }

namespace {

bool writtenBeforeStart(const struct stat& st) {
  const FileInfo info = infoFrom(st);
  return info.mtime_sec < g_started.tv_sec ||
         (info.mtime_sec == g_started.tv_sec && info.mtime_nsec < g_started.tv_nsec);
}

// Removes `name` in `dirfd` when it is a regular file, older than this
// process and open nowhere; a link is never opened through.
void removeIfStale(int dirfd, const char* name) {
  struct stat before;
  if (::fstatat(dirfd, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
      !writtenBeforeStart(before)) {
    return;
  }
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  struct stat now;
  if (::fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
      S_ISREG(opened.st_mode) && writtenBeforeStart(opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
      now.st_ino == opened.st_ino) {
    ::unlinkat(dirfd, name, 0);
  }
  ::close(fd);
}

}  // namespace

void sweepAt(int dirfd) {
  struct stat st;
  if (::fstat(dirfd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  {
    std::lock_guard<std::mutex> lock(g_sweptMu);
    if (!g_swept.insert({st.st_dev, st.st_ino}).second) return;
  }
  // A descriptor of its own for the listing: the caller's keeps its offset.
  const int listfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listfd < 0) return;
  DIR* d = ::fdopendir(listfd);
  if (d == nullptr) {
    ::close(listfd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : names) removeIfStale(dirfd, name.c_str());
}

void SweepStaleTemporaries(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweepAt(fd);
  ::close(fd);
}

}  // namespace tw::platform
