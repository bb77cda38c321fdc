// Whole-file reads and writes shared by every system, built on the
// per-system primitives (InputFile, OutputFile, the renames, removal): a
// file written appears whole under its name or not at all, so a crash or an
// interrupt never leaves it cut.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/temporaries.h"

namespace tw::platform {
namespace {

// Writes `data` to a fresh temporary file beside `path`, registered for
// removal on an interrupt until the caller forgets it.
base::Result<std::string> writeTemporaryBeside(const std::string& path, const std::string& data, int mode) {
  OutputFile f;
  auto tmp = OpenTemporaryBeside(path, TemporaryKind::Whole, mode, &f);
  if (!tmp) return tmp.error();
  base::Status err = f.Write(data.data(), data.size());
  if (base::Status closed = f.Close(); !err) err = closed;
  if (err) {
    RemoveQuietly(*tmp);
    EndTemporary(*tmp);
    return *err;
  }
  return tmp;
}

// Puts the finished temporary in place with `rename`, removing it when that fails.
base::Status commit(const std::string& tmp, const std::string& path,
                    base::Status (*rename)(const std::string&, const std::string&)) {
  base::Status err = rename(tmp, path);
  if (err) RemoveQuietly(tmp);
  EndTemporary(tmp);
  return err;
}

}  // namespace

base::Status ReadFileTo(const std::string& path, const std::function<base::Status(const char*, size_t)>& sink) {
  InputFile in;
  if (auto err = in.Open(path)) return err;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    auto n = in.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return base::OK;
    if (auto err = sink(buf.data(), *n)) return err;
  }
}

base::Result<std::string> ReadFileLimited(const std::string& path, size_t limit) {
  std::string out;
  // One allocation of the right size: a large file is never held twice
  // while the buffer grows.
  if (auto info = Stat(path);
      info && info->kind == FileInfo::Kind::Regular && static_cast<uint64_t>(info->size) <= limit) {
    out.reserve(static_cast<size_t>(info->size));
  }
  auto err = ReadFileTo(path, [&](const char* data, size_t n) -> base::Status {
    if (out.size() + n > limit) {
      return base::Error("read " + path + ": file too large (more than " + std::to_string(limit) + " bytes)",
                         base::ErrorKind::TooLarge);
    }
    out.append(data, n);
    return base::OK;
  });
  if (err) return *err;
  return out;
}

bool PathExists(const std::string& path) { return Lstat(path).ok(); }

bool IsDir(const std::string& path) {
  auto info = Stat(path);
  return info && info->kind == FileInfo::Kind::Directory;
}

base::Status CreateExclusiveFile(const std::string& path, const std::string& data, int mode) {
  // Refused early when the name is taken, without writing anything.
  if (Lstat(path)) {
    return base::Error("create " + path + ": file exists", base::ErrorKind::Exists);
  }
  auto tmp = writeTemporaryBeside(path, data, mode);
  if (!tmp) return tmp.error();
  return commit(*tmp, path, RenameNoReplace);
}

base::Status WriteFileAtomic(const std::string& path, const std::string& data, int mode) {
  auto tmp = writeTemporaryBeside(path, data, mode);
  if (!tmp) return tmp.error();
  return commit(*tmp, path, RenameOver);
}

base::Status WriteFileMode(const std::string& path, const std::string& data, int mode) {
  OutputFile f;
  if (auto err = f.Open(path, mode, false)) return err;
  base::Status err = f.Write(data.data(), data.size());
  if (base::Status closed = f.Close(); !err) err = closed;
  if (err) return err;
  return Chmod(path, mode);
}

}  // namespace tw::platform
