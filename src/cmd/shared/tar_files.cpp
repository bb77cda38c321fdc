// Files on disk as tar entries.
#include "cmd/shared/tar_files.h"

#include <ostream>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Whether the file's content starts with "#!": a script, runnable where
// run bits exist.
bool startsWithShebang(const std::string& path) {
  platform::InputFile in;
  // A file that cannot be opened counts as no script, so its header is still made, with the mode
  // unchanged.
  if (in.Open(path)) return false;
  char head[2];
  size_t got = 0;
  // One read may return fewer bytes than asked for, so this repeats until both are there; an empty
  // or one-byte file ends the loop with `got` below 2.
  while (got < sizeof head) {
    auto n = in.Read(head + got, sizeof head - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  return got == 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace

base::Result<base::TarHeader> TarHeaderFromFile(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) return info.error();
  base::TarHeader h;
  using Kind = platform::FileInfo::Kind;
  switch (info->kind) {
    case Kind::Regular:
      h.type = base::kTarRegular;
      h.size = info->size;
      break;
    case Kind::Directory:
      h.type = base::kTarDirectory;
      break;
    case Kind::Symlink:
      h.type = base::kTarSymlink;
      break;  // the target is not read
    case Kind::CharDevice:
      h.type = base::kTarCharDevice;
      break;
    case Kind::BlockDevice:
      h.type = base::kTarBlockDevice;
      break;
    case Kind::Fifo:
      h.type = base::kTarFifo;
      break;
    case Kind::Socket:
      return base::Error("tar header for " + path + ": sockets are not supported");
    default:
      return base::Error("tar header for " + path + ": unsupported file type");
  }
  h.mode = info->mode;
  // The order of the tests matters: the file is opened only where run bits are missing and only
  // when it is regular, so a FIFO or device is never opened here.
  if (!platform::HasRunBits() && info->kind == Kind::Regular && startsWithShebang(path)) {
    // 0200 is the owner's write bit: 0666 becomes 0777, 0444 becomes 0555.
    h.mode = (info->mode & 0200) ? 0777 : 0555;
  }
  // Half a second rounds up: 10 s and 500000000 ns give 11, 10 s and 499999999 ns give 10.
  h.mtime = info->mtimeSec + (info->mtimeNsec >= 500000000 ? 1 : 0);
  h.devmajor = info->devmajor;
  h.devminor = info->devminor;
  return h;
}

void GrowthNotes::Add(const std::string& path, int64_t sent) {
  std::lock_guard<std::mutex> lock(mu_);
  // Take() empties `pending_` but not `said_`, so a path already reported stays silent when it is
  // packed again.
  if (!said_.insert(path).second) return;
  pending_.push_back(base::Sprintf("warning: %s changed while it was packed: it grew past the %lld %s sent",
                                   base::Inert(path), static_cast<long long>(sent), sent == 1 ? "byte" : "bytes"));
}

std::vector<std::string> GrowthNotes::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(pending_, {});
}

void GrowthNotes::Print(std::ostream& out) {
  // Take() releases the lock before anything is written, so slow output does not hold up a thread
  // calling Add().
  for (const auto& line : Take()) out << line << "\n";
  out.flush();
}

base::Status WriteFileContent(base::TarWriter& tar, const std::string& path, GrowthNotes* grown) {
  platform::InputFile in;
  if (auto err = in.Open(path)) return tar.Fail(*err);
  int64_t sent = 0;
  auto err = tar.WriteContent(
      [&in, &sent](char* buf, size_t n) -> base::Result<size_t> {
        auto got = in.Read(buf, n);
        if (got) sent += static_cast<int64_t>(*got);
        return got;
      },
      path);
  if (err) return err;
  // The writer took exactly the announced bytes: one more means the file
  // grew since its header was made, and the archive holds only part of it.
  if (grown != nullptr) {
    char extra = 0;
    // With 10 bytes announced and 12 now in the file, `sent` is 10 and this read gets the 11th. A
    // read error here is ignored, since the entry is already complete.
    auto more = in.Read(&extra, 1);
    if (more && *more > 0) grown->Add(path, sent);
  }
  return base::OK;
}

}  // namespace tw::cmd
