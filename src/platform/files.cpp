// Whole-file writes shared by every system, built on the per-system
// primitives (OutputFile, the renames, removal): a file appears whole under
// its name or not at all, so a crash or an interrupt never leaves it cut.
#include <random>

#include "base/fs.h"  // DirName, BaseName, JoinPath
#include "platform/platform.h"

namespace tw::platform {
namespace {

// Writes `data` to a fresh temporary file beside `path`, registered for
// removal on an interrupt until the caller forgets it.
base::Result<std::string> writeTemporaryBeside(const std::string& path, const std::string& data,
                                               int mode) {
  OutputFile f;
  auto tmp = OpenTemporaryBeside(path, ".tmp", mode, &f);
  if (!tmp) return tmp.error();
  base::Status err = f.Write(data.data(), data.size());
  if (base::Status closed = f.Close(); !err) err = closed;
  if (err) {
    RemoveQuietly(*tmp);
    ForgetOnInterrupt(*tmp);
    return *err;
  }
  return tmp;
}

// Puts the finished temporary in place with `rename`, removing it when that fails.
base::Status commit(const std::string& tmp, const std::string& path,
                    base::Status (*rename)(const std::string&, const std::string&)) {
  base::Status err = rename(tmp, path);
  if (err) RemoveQuietly(tmp);
  ForgetOnInterrupt(tmp);
  return err;
}

}  // namespace

base::Result<std::string> OpenTemporaryBeside(const std::string& path, const std::string& suffix, int mode,
                                              OutputFile* file) {
  // In the same directory, so that the rename that follows stays on one
  // file system.
  const std::string dir = base::DirName(path);
  const std::string name = base::BaseName(path);
  std::random_device rd;
  base::Status err;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string tmp = base::JoinPath(dir, "." + name + "." + std::to_string(rd()) + suffix);
    RemoveOnInterrupt(tmp);
    err = file->Open(tmp, mode, /*exclusive=*/true);
    if (!err) return tmp;
    ForgetOnInterrupt(tmp);
    if (!err->Is(base::ErrorKind::Exists)) break;
  }
  return *err;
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
