// Temporary directories and file helpers of the tests, for the Linux build
// and for the unit tests of the Windows build alike.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tw_env.h"

namespace tw::test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// A new directory of a random name under the system's temporary directory.
std::string makeTempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("tw-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p.string();
  }
  throw std::runtime_error("cannot create a temporary directory");
}
#else
std::string makeTempDir() {
  fs::path base = fs::temp_directory_path();
  if (TestingWindows()) {
    // tw.exe is tried where Windows users keep their files: in folders
    // whose names hold spaces and letters of more than one script.
    base /= "tw wine Zo\xC3\xAB \xC3\x9Cnal \xE6\x97\xA5\xE6\x9C\xAC";
    fs::create_directories(base);
  }
  std::string tmpl = (base / "tw-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}
#endif

}  // namespace

TempDir::TempDir() : path_(makeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again, whatever a test did to the modes.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, const std::string& content, int mode) const {
  return WriteFileAt((fs::path(path_) / rel).string(), content, mode);
}

std::string WriteFileAt(const std::string& path, const std::string& content, int mode) {
  fs::path p = path;
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::error_code ec;
  fs::permissions(p, static_cast<fs::perms>(mode & 07777), fs::perm_options::replace, ec);
  return p.string();
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

int FileMode(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return -1;
  return static_cast<int>(st.permissions() & fs::perms::mask);
}

}  // namespace tw::test
