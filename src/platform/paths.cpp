// Paths as strings: joining and splitting in the system's own form, the
// same code for every system.
#include "platform/platform.h"

namespace tw::platform {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (isSep(a.back())) return a + b;
  // In the system's own form, so that a path shown to the user (where a
  // program was installed, which file failed) reads as one path.
  std::string out = a;
  out += PathSeparator();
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
  size_t end = i - 1;
  while (end > 0 && isSep(path[end - 1])) --end;  // collapse "a//b"
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (PathSeparator() == '/') return path[0] == '/';
  if (isSep(path[0])) return true;
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return path.size() >= 3 && letter && path[1] == ':' && isSep(path[2]);
}

}  // namespace tw::platform
