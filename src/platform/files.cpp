// Whole-file reads and writes shared by every system, built on the
// per-system primitives (InputFile, OutputFile, the renames, removal): a
// file written appears whole under its name or not at all, so a crash or an
// interrupt never leaves it cut.
#include <cstdint>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace tw::platform {
namespace {

// Writes `data` to a fresh temporary file beside `path`, registered for
// removal on an interrupt until the caller forgets it.
base::Result<std::string> writeTemporaryBeside(const std::string& path, const std::string& data,
                                               int mode) {
  OutputFile f;
  auto tmp = OpenTemporaryBeside(path, TemporaryKind::Whole, mode, &f);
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

namespace {

const char* temporarySuffix(TemporaryKind kind) {
  switch (kind) {
    case TemporaryKind::Whole: return ".tmp";
    case TemporaryKind::Partial: return ".part";
    case TemporaryKind::Download: return ".download";
    case TemporaryKind::Unpacked: return ".tw-part";
  }
  return ".tmp";
}

constexpr TemporaryKind kTemporaryKinds[] = {TemporaryKind::Whole, TemporaryKind::Partial, TemporaryKind::Download,
                                             TemporaryKind::Unpacked};

}  // namespace

std::string TemporaryName(const std::string& name, TemporaryKind kind, uint32_t random) {
  return "." + name + "." + std::to_string(random) + temporarySuffix(kind);
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  for (TemporaryKind kind : kTemporaryKinds) {
    const std::string suffix = temporarySuffix(kind);
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string rest = name.substr(0, name.size() - suffix.size());
    const size_t dot = rest.rfind('.');
    // The file's own name, between the leading dot and this one, is never empty.
    if (dot == std::string::npos || dot < 2) continue;
    const std::string digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (std::stoull(digits) <= UINT32_MAX) return true;
  }
  return false;
}

base::Result<std::string> OpenTemporaryBeside(const std::string& path, TemporaryKind kind, int mode,
                                              OutputFile* file) {
  // In the same directory, so that the rename that follows stays on one
  // file system.
  const std::string dir = platform::DirName(path);
  const std::string name = platform::BaseName(path);
  SweepStaleTemporaries(dir);
  std::random_device rd;
  base::Status err;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string tmp = platform::JoinPath(dir, TemporaryName(name, kind, static_cast<uint32_t>(rd())));
    RemoveOnInterrupt(tmp);
    err = file->Open(tmp, mode, /*exclusive=*/true);
    if (!err) return tmp;
    ForgetOnInterrupt(tmp);
    if (!err->Is(base::ErrorKind::Exists)) break;
  }
  return *err;
}

base::Status BeneathDir::MakeDirs(const std::vector<std::string>& parts, int mode) {
  auto dir = openDir(parts, parts.size(), mode);
  if (!dir) return dir.error();
  closeNative(*dir);
  return base::OK;
}

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::startFile(const std::vector<std::string>& parts) {
  if (parts.empty()) return base::Error("create " + root_ + ": no file name");
  auto dir = openDir(parts, parts.size() - 1, 0755);
  if (!dir) return dir.error();
  std::unique_ptr<PendingFile> f(new PendingFile());
  f->dir_fd_ = *dir;
  f->name_ = parts.back();
  f->shown_ = root_;
  for (const auto& p : parts) f->shown_ += "/" + p;
  if (f->name_.empty() || f->name_ == "." || f->name_ == ".." || f->name_.find('/') != std::string::npos) {
    return base::Error("create " + f->shown_ + ": invalid file name");
  }
  return f;
}

base::Status ReadFileTo(const std::string& path, const std::function<base::Status(const char*, size_t)>& sink) {
  if (auto info = Stat(path); info && info->kind == FileInfo::Kind::Directory) {
    return base::Error("read " + path + ": is a directory");
  }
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
  if (auto info = Stat(path); info && info->kind == FileInfo::Kind::Regular && static_cast<uint64_t>(info->size) <= limit) {
    out.reserve(static_cast<size_t>(info->size));
  }
  auto err = ReadFileTo(path, [&](const char* data, size_t n) -> base::Status {
    if (out.size() + n > limit) return base::Error("read " + path + ": file too large");
    out.append(data, n);
    return base::OK;
  });
  if (err) return *err;
  return out;
}

base::Result<std::string> ReadFile(const std::string& path) { return ReadFileLimited(path, static_cast<size_t>(-1)); }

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
