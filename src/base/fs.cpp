// File-system helpers.
#include "base/fs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace tw::base {
namespace {

// Reports file-system failures as error values that name the operation and the path. The
// whole-file readers share one route: ReadFile calls ReadFileLimited, which collects the blocks
// that ReadFileTo passes to its sink. The splitting helpers work on the text alone and take both
// slashes as separators on every system.
Error fsError(const std::string& op, const std::string& path, const std::error_code& ec) {
  ErrorKind kind = ec == std::errc::no_such_file_or_directory ? ErrorKind::NotFound : ErrorKind::Generic;
  return Error(op + " " + path + ": " + ec.message(), kind);
}

bool isSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

Status ReadFileTo(const std::string& path, const std::function<Status(const char*, size_t)>& sink) {
  std::error_code ec;
  // Checked first because on some systems a directory opens like a file and fails only when it is
  // read.
  if (std::filesystem::is_directory(path, ec)) {
    return Error("read " + path + ": is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fsError("open", path, std::error_code(errno, std::generic_category()));
  }
  std::vector<char> buf(256 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    // The last block is usually short and sets the stream's end flag, yet its bytes still count; a
    // read of nothing ends the loop.
    if (n <= 0) break;
    if (auto err = sink(buf.data(), static_cast<size_t>(n))) return err;
  }
  if (in.bad()) return Error("read " + path + ": input/output error");
  return OK;
}

Result<std::string> ReadFileLimited(const std::string& path, size_t limit) {
  std::string out;
  // One allocation of the right size: a large file is never held twice
  // while the buffer grows.
  std::error_code ec;
  // The size is just a hint, and failing to get it is no error here; the sink below enforces the
  // limit on the bytes really read.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size <= limit) out.reserve(size);
  auto err = ReadFileTo(path, [&](const char* data, size_t n) -> Status {
    if (out.size() + n > limit) return Error("read " + path + ": file too large");
    out.append(data, n);
    return OK;
  });
  if (err) return *err;
  return out;
}

Result<std::string> ReadFile(const std::string& path) {
  // The largest size_t acts as no limit.
  return ReadFileLimited(path, static_cast<size_t>(-1));
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool IsDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

Status RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fsError("remove", path, ec);
  return OK;
}

Status RenameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return fsError("rename", from, ec);
  return OK;
}

Result<std::string> CurrentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return fsError("getwd", "", ec);
  return p.string();
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (isSep(a.back())) return a + b;
  // In the system's own form, so that a path shown to the user (where a
  // program was installed, which file failed) reads as one path.
  std::string out = a;
  out += platform::PathSeparator();
  out += b;
  return out;
}

std::string BaseName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return path.substr(i);
}

std::string DirName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  if (i == 0) return ".";
  // For "a//b" i is 3 and end goes from 2 to 1, giving "a"; for "/a" end is 0 and the root "/" is
  // kept.
  size_t end = i - 1;
  while (end > 0 && isSep(path[end - 1])) --end;  // collapse "a//b"
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

}  // namespace tw::base
