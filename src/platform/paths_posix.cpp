// Paths and file names on POSIX systems, where a name is its bytes.
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/internal_posix.h"

namespace tw::platform {

char PathSeparator() { return '/'; }
bool IsLocalPathWord(const std::string&) { return false; }
std::string NameProblem(const std::string&) { return ""; }

bool NamesAreText() { return false; }

bool FoldsCase() { return false; }
std::string FoldCase(const std::string& s) { return s; }

base::Result<std::string> ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return ErrnoError("realpath", path, errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

base::Result<std::string> CurrentDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ErrnoError("getwd", "", errno);
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // On this system a path is its bytes: native() is the same text, unconverted.
  return ec ? path : abs.lexically_normal().native();
}

}  // namespace tw::platform
