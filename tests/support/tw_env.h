// Test fixtures: temporary directories and a private environment for running
// the built tw binary (own HOME, settings directory and working directory;
// every endpoint on loopback).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "version.h"

namespace tw::test {

// The programs under test: the Linux build's, or, when the environment names
// a Windows build (TW_TEST_WINDOWS_DIR, set by `make test-windows`), its
// tw.exe and tw-tunnel.exe, started through wine (TW_TEST_WINE).
bool TestingWindows();
// The static release programs when the environment names their folder
// (TW_TEST_STATIC_DIR) and an empty root to run them in (TW_TEST_ROOT, set
// by scripts/test-static; the folder and the temporary folder are at the
// same paths inside it). They start there through tw-in-root, under an
// emulator when TW_TEST_EMULATOR names one (qemu for arm64).
bool TestingInRoot();
std::string TwProgram();
std::string TunnelProgram();  // empty when the build has no stand-in tunnel client
// The tests' own tunnel client (tests/support/fake_tunnel) for the system
// under test, and the bytes of one copy of it: a client that reports
// `version` to the probe (or exits with `probe` when that is not 0), then,
// with mode "run", says "<label> client ran", writes its words one per line
// to $TUNNEL_ARGS and exits with $TUNNEL_EXIT; with mode "wait", says
// "client waiting", waits for Ctrl-C and says "client interrupted".
std::string FakeTunnelProgram();
std::string FakeTunnelClient(const std::string& label, const std::string& version = kVersion, int probe = 0,
                             const std::string& mode = "run");
// Makes `o` start its program as the system under test runs it: a Windows
// program through wine, with wine's own settings added to the environment;
// a program under test inside the empty root (see TestingInRoot).
void AdaptForTarget(RunOptions* o);
// Where Windows differs by design, the expectation for the system under test.
inline const char* ForTarget(const char* posix, const char* windows) { return TestingWindows() ? windows : posix; }
// The permission bits a file that tw writes with `mode` shows here: `mode`
// itself, or for tw.exe (Windows knows only read-only or not) what wine
// gives such a file: 0666 or 0444 under the umask, and, when its `name` ends
// in ".exe", executable for whoever may read it; a file for its owner alone
// (0600), which gets an access list of its own, shows as 0750.
int ModeAsWritten(int mode, const std::string& name = "");
// The bits of a file tw wrote for its owner alone and then opened up with
// `mode` (a backup, a release download): ModeAsWritten, or for tw.exe what
// wine shows for the access list the folder hands down then (0775).
int ModeOpenedUp(int mode, const std::string& name = "");
// A path of this machine as the system under test names it: unchanged, or
// for tw.exe its wine drive path ("C:\\users\\..." inside the wine prefix,
// "Z:\\tmp\\..." elsewhere).
std::string PathForTarget(const std::string& path);

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a name below the directory.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (parents created) and returns its path.
  std::string Write(const std::string& rel, const std::string& content, int mode = 0644) const;

 private:
  std::string path_;
};

// Writes a file at an absolute path (parents created) and returns the path.
std::string WriteFileAt(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFileOrEmpty(const std::string& path);
bool PathExists(const std::string& path);
int FileMode(const std::string& path);  // permission bits, -1 when missing

// A private world for one run of tw.
class TwEnv {
 public:
  TwEnv();

  TempDir root;
  std::string home;    // HOME
  std::string xdg;     // XDG_CONFIG_HOME
  std::string work;    // working directory
  std::string binary;  // the tw program run
  std::map<std::string, std::string> env;

  // The user's home directory tw uses here: `home`, or for tw.exe the
  // profile directory of the wine prefix (%USERPROFILE%, which wine sets
  // itself), shared by every run in that prefix.
  std::string TargetHome() const;

  // The settings directory and session file tw uses here.
  std::string ConfigDir() const { return xdg + "/tw"; }
  std::string SessionFile() const { return ConfigDir() + "/config.json"; }

  // Points both services at these base URLs.
  void SetEndpoints(const std::string& auth_url, const std::string& dm_url);
  // Copies the binary into `dir` and runs that copy from now on (named
  // `name` with the system's executable suffix).
  std::string UseBinaryCopy(const std::string& dir, const std::string& name = "tw");

  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data = "") const;
  // Runs as a user without privileges, for whom permission bits count: when
  // the tests run as root, the whole world is handed to "nobody" first.
  RunResult RunUnprivileged(const std::vector<std::string>& args) const;
  RunOptions Options(const std::vector<std::string>& args) const;
};

}  // namespace tw::test
