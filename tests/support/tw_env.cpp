// Test fixtures.
#include "tw_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tw::test {

namespace fs = std::filesystem;

bool TestingWindows() {
  const char* dir = std::getenv("TW_TEST_WINDOWS_DIR");
  return dir != nullptr && *dir != '\0';
}

namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

bool TestingInRoot() { return !envOrEmpty("TW_TEST_ROOT").empty(); }

std::string TwProgram() {
  if (TestingWindows()) return std::string(std::getenv("TW_TEST_WINDOWS_DIR")) + "/tw.exe";
  if (!envOrEmpty("TW_TEST_STATIC_DIR").empty()) return envOrEmpty("TW_TEST_STATIC_DIR") + "/tw";
  return TW_BINARY;
}

std::string TunnelProgram() {
  if (TestingWindows()) return std::string(std::getenv("TW_TEST_WINDOWS_DIR")) + "/tw-tunnel.exe";
  if (!envOrEmpty("TW_TEST_STATIC_DIR").empty()) return envOrEmpty("TW_TEST_STATIC_DIR") + "/tw-tunnel";
#ifdef TW_TUNNEL_BINARY
  return TW_TUNNEL_BINARY;
#else
  return "";
#endif
}

std::string FakeTunnelProgram() {
  if (TestingWindows()) return std::string(std::getenv("TW_TEST_WINDOWS_DIR")) + "/tw-fake-tunnel.exe";
#ifdef TW_FAKE_TUNNEL_BINARY
  return TW_FAKE_TUNNEL_BINARY;
#else
  return "";
#endif
}

std::string FakeTunnelClient(const std::string& label, const std::string& version, int probe, const std::string& mode) {
  static const std::string program = ReadFileOrEmpty(FakeTunnelProgram());
  return program + "\n#fake-tunnel\nversion=" + version + "\nlabel=" + label + "\nprobe=" + std::to_string(probe) +
         "\nmode=" + mode + "\n";
}

namespace {

// The wine prefix tw.exe runs in, as wine itself finds it.
std::string winePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.wine";
}

}  // namespace

std::string PathForTarget(const std::string& path) {
  if (!TestingWindows()) return path;
  // Drive C: is the prefix's drive_c; Z: is the root of this machine.
  std::string drive = "Z:";
  std::string rest = path;
  const std::string driveC = winePrefix() + "/drive_c";
  if (rest.compare(0, driveC.size() + 1, driveC + "/") == 0) {
    drive = "C:";
    rest = rest.substr(driveC.size());
  }
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return drive + rest;
}

void AdaptForTarget(RunOptions* o) {
  if (TestingInRoot()) {
    // The programs under test and the copies tests make of them (in the
    // temporary folder, which the root shares) start inside the root; the
    // tests' own tools stay outside.
    const std::string staticDir = envOrEmpty("TW_TEST_STATIC_DIR") + "/";
    const std::string temp = fs::temp_directory_path().string() + "/";
    if (o->program.compare(0, staticDir.size(), staticDir) != 0 && o->program.compare(0, temp.size(), temp) != 0) {
      return;
    }
    std::vector<std::string> front = {envOrEmpty("TW_TEST_ROOT")};
    if (o->uid >= 0) front.insert(front.end(), {"--uid", std::to_string(o->uid)});
    if (!envOrEmpty("TW_TEST_EMULATOR").empty())
      front.insert(front.end(), {"--emulator", envOrEmpty("TW_TEST_EMULATOR")});
    front.push_back(o->program);
    o->args.insert(o->args.begin(), front.begin(), front.end());
    o->program = TW_IN_ROOT_BINARY;
    o->uid = -1;
    return;
  }
  if (!TestingWindows() || o->program.size() < 4 || o->program.compare(o->program.size() - 4, 4, ".exe") != 0) {
    return;
  }
  const char* wine = std::getenv("TW_TEST_WINE");
  o->args.insert(o->args.begin(), o->program);
  o->program = wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64";
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINESERVER", "WINEDLLOVERRIDES"}) {
    if (const char* v = std::getenv(name)) o->env[name] = v;
  }
}

int ModeAsWritten(int mode, const std::string& name) {
  if (!TestingWindows()) return mode;
  // A file for its owner alone gets an access list for the user and SYSTEM,
  // which wine shows as these bits.
  if ((mode & 077) == 0 && (mode & 0200) != 0) return 0750;
  const mode_t mask = umask(0);
  umask(mask);
  int shown = ((mode & 0200) ? 0666 : 0444) & ~static_cast<int>(mask);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) shown |= (shown & 0444) >> 2;
  return shown;
}

int ModeOpenedUp(int mode, const std::string& name) { return TestingWindows() ? 0775 : ModeAsWritten(mode, name); }

TwEnv::TwEnv() : home(root / "home"), xdg(root / "xdg"), work(root / "work"), binary(TwProgram()) {
  fs::create_directories(home);
  fs::create_directories(xdg);
  fs::create_directories(work);
  env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home},
      {"XDG_CONFIG_HOME", xdg},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
      // Nothing a test runs may leave this machine: every endpoint defaults
      // to a closed loopback port.
      {"TW_AUTH_URL", "http://127.0.0.1:9"},
      {"TW_DEPLOYMENT_MANAGER", "http://127.0.0.1:9"},
      {"TW_DOWNLOAD_BASE", "http://127.0.0.1:9/"},
      {"NO_PROXY", "*"},
  };
  if (TestingWindows()) {
    // The C run-time of Windows reads a zone name of three letters, then an
    // offset.
    env["TZ"] = "UTC0";
  }
}

std::string TwEnv::TargetHome() const {
  if (!TestingWindows()) return home;
  // Wine names the profile after the user running it.
  const passwd* pw = getpwuid(geteuid());
  return winePrefix() + "/drive_c/users/" + (pw != nullptr ? pw->pw_name : "");
}

void TwEnv::SetEndpoints(const std::string& auth_url, const std::string& dm_url) {
  env["TW_AUTH_URL"] = auth_url;
  env["TW_DEPLOYMENT_MANAGER"] = dm_url;
}

std::string TwEnv::UseBinaryCopy(const std::string& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::path target = fs::path(dir) / (TestingWindows() ? name + ".exe" : name);
  fs::copy_file(TwProgram(), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  binary = target.string();
  return binary;
}

RunOptions TwEnv::Options(const std::vector<std::string>& args) const {
  RunOptions o;
  o.program = binary;
  o.args = args;
  o.env = env;
  o.cwd = work;
  AdaptForTarget(&o);
  return o;
}

RunResult TwEnv::RunUnprivileged(const std::vector<std::string>& args) const {
  RunOptions o = Options(args);
  if (::geteuid() == 0) {
    constexpr int kNobody = 65534;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed");
    }
    if (ec || ::chown(root.path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown failed");
    o.uid = kNobody;
    // In an empty root the user changes there, after the change of root.
    if (TestingInRoot()) {
      o = RunOptions{};
      o.program = binary;
      o.args = args;
      o.env = env;
      o.cwd = work;
      o.uid = kNobody;
      AdaptForTarget(&o);
    }
  }
  return tw::test::Run(o);
}

RunResult TwEnv::Run(const std::vector<std::string>& args, const std::string& stdin_data) const {
  RunOptions o = Options(args);
  o.stdin_data = stdin_data;
  return tw::test::Run(o);
}

}  // namespace tw::test
