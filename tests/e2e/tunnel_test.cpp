// The tunnel command against a fake release download base, with the tests'
// own tunnel client (one program per system, its version and label written
// into each copy): where the client is found, fetched and installed, what it
// receives, and how its end becomes the CLI's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "fake_server.h"
#include "tw_env.h"
#include "version.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha(const std::string& data) { return *base::Sha256Hex(data); }

// The client's file and asset name on the system under test.
std::string clientName() { return std::string("tw-tunnel") + ForTarget("", ".exe"); }

// A client that reports `version`, names itself on standard output, writes
// its words one per line to $TUNNEL_ARGS and exits with $TUNNEL_EXIT.
std::string client(const std::string& label, const std::string& version = kVersion) {
  return FakeTunnelClient(label, version);
}

// A line a client prints: a Windows program ends it with CR LF, which tw
// passes on as it is.
std::string line(const std::string& text) { return text + ForTarget("\n", "\r\n"); }
std::string ran(const std::string& label) { return line(label + " client ran"); }

class Tunnel : public ::testing::Test {
 protected:
  Tunnel() {
    t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/rel/";
    t.env["TUNNEL_ARGS"] = PathForTarget(t.root / "args");
    bin = t.root / "bin";
    t.UseBinaryCopy(bin);
    beside = bin + "/" + clientName();
    userDir = t.TargetHome() + "/.tw";
    perUser = userDir + "/bin/" + clientName();
    Publish(client("fetched"));
  }
  void SetUp() override {
    ASSERT_FALSE(FakeTunnelProgram().empty());
    ASSERT_TRUE(fs::is_directory(t.TargetHome())) << t.TargetHome();
    // Under wine the home directory is the prefix's, shared by every test.
    fs::remove_all(userDir);
  }
  void TearDown() override { fs::remove_all(userDir); }

  void Publish(const std::string& client) {
    srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, sha(client) + "  " + clientName() + "\n"));
    srv.OnReply("GET", "/rel/" + clientName(), Reply::Text(200, client));
  }
  std::string fetching() const {
    return "Fetching " + clientName() + (std::string(" ") + kVersion + " from ") + srv.url() +
           "/rel/ (one time; the tunnel client is a separate binary)...\n";
  }
  std::string installed(const std::string& path) const {
    return "Installed " + PathForTarget(path) + " (SHA-256 verified).\n";
  }
  std::string argsSeen() const { return ReadFileOrEmpty(t.root / "args"); }

  FakeServer srv;
  TwEnv t;
  std::string bin;
  std::string beside;   // the client next to the CLI
  std::string userDir;  // ~/.tw
  std::string perUser;  // the client in the per-user directory
};

TEST_F(Tunnel, FirstUseFetchesTheClientNextToTheCLIAndRunsIt) {
  auto r = t.Run({"tunnel", "8080", "--subdomain=demo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(beside) + ran("fetched"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(argsSeen(), "8080\n--subdomain=demo\n");
  EXPECT_EQ(ReadFileOrEmpty(beside), client("fetched"));
  EXPECT_EQ(FileMode(beside), ModeOpenedUp(0755, beside));
  EXPECT_FALSE(PathExists(userDir));

  // Now current: used as it is.
  r = t.Run({"tunnel", "9090"});
  EXPECT_EQ(r.out, ran("fetched"));
  EXPECT_EQ(srv.requests("GET", "/rel/" + clientName()).size(), 1u);
}

TEST_F(Tunnel, ACurrentClientIsUsedWithoutDownloading) {
  struct Case {
    const char* what;
    std::string beside;  // empty: none
    std::string home;
    std::string want;
  } cases[] = {
      {"both current: the one beside the CLI", client("beside"), client("home"), ran("beside")},
      {"outdated beside, current at home", client("beside", "1.6.0"), client("home"), ran("home")},
      {"failing probe beside, current at home", FakeTunnelClient("beside", kVersion, /*probe=*/1), client("home"),
       ran("home")},
      {"only at home", "", client("home"), ran("home")},
  };
  for (const auto& c : cases) {
    fs::remove(beside);
    if (!c.beside.empty()) WriteFileAt(beside, c.beside, 0755);
    WriteFileAt(perUser, c.home, 0755);
    auto r = t.Run({"tunnel", "3000"});
    EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(Tunnel, AnOutdatedClientIsReplacedWhereItIs) {
  // At home only: replaced there, nothing put next to the CLI.
  WriteFileAt(perUser, client("old home", "1.6.0"), 0755);
  auto r = t.Run({"tunnel"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(perUser) + ran("fetched"));
  EXPECT_EQ(ReadFileOrEmpty(perUser), client("fetched"));
  EXPECT_EQ(ReadFileOrEmpty(perUser + ".old"), client("old home", "1.6.0"));
  EXPECT_FALSE(PathExists(beside));

  // Next to the CLI too: that one, first in line, is replaced.
  WriteFileAt(beside, client("old beside", "1.0.0"), 0755);
  fs::remove(perUser);
  r = t.Run({"tunnel"});
  EXPECT_EQ(r.out, fetching() + installed(beside) + ran("fetched"));
  EXPECT_EQ(ReadFileOrEmpty(beside + ".old"), client("old beside", "1.0.0"));
}

// Makes a directory refuse new files while it lives: by its mode, or for root,
// whom modes do not bind, by the immutable attribute where the file system
// has one.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::string dir) : dir_(std::move(dir)) {
    if (geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      ok_ = true;
    } else {
      ok_ = chattr("+i");
    }
  }
  ~ReadOnlyDir() {
    if (geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_all);
    } else if (ok_) {
      chattr("-i");
    }
  }
  bool ok() const { return ok_; }

 private:
  bool chattr(const std::string& flag) const {
    RunOptions o;
    o.program = fs::exists("/usr/bin/chattr") ? "/usr/bin/chattr" : "/bin/chattr";
    o.args = {flag, dir_};
    o.env = {{"PATH", "/usr/bin:/bin"}};
    return fs::exists(o.program) && tw::test::Run(o).exit_code == 0;
  }
  std::string dir_;
  bool ok_ = false;
};

TEST_F(Tunnel, UnwritableCLIDirectoryInstallsIntoTheUsersDirectory) {
  ReadOnlyDir locked(bin);
  if (!locked.ok()) GTEST_SKIP() << "cannot make a directory read-only for this user here";
  auto r = t.Run({"tunnel", "8080"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(perUser) + ran("fetched"));
  EXPECT_EQ(ReadFileOrEmpty(perUser), client("fetched"));
  EXPECT_FALSE(PathExists(beside));
}

TEST_F(Tunnel, HelpAndUpdateFlag) {
  const std::string usage =
      "Usage: tw tunnel [port] [--domain=<domain>] [--subdomain=<sub>] [--deployment-server=<url>] "
      "[--update-client]\n"
      "The tunnel client is the separate tw-tunnel binary, fetched and SHA-256 verified on first use.\n";
  for (const char* word : {"--help", "-h"}) {
    auto r = t.Run({"tunnel", word, "8080"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, usage);
  }
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_FALSE(PathExists(beside));

  // A later --help belongs to the client.
  WriteFileAt(beside, client("beside"), 0755);
  auto r = t.Run({"tunnel", "8080", "--help"});
  EXPECT_EQ(r.out, ran("beside"));
  EXPECT_EQ(argsSeen(), "8080\n--help\n");

  // --update-client fetches even over a current client, then runs it with
  // the remaining words, wherever the flag stood.
  r = t.Run({"tunnel", "--update-client", "--help", "--update-client"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(beside) + ran("fetched"));
  EXPECT_EQ(argsSeen(), "--help\n");
}

TEST_F(Tunnel, DeploymentManagerOptionNeverReachesTheClient) {
  WriteFileAt(beside, client("beside"), 0755);
  auto r = t.Run({"--dm", "http://127.0.0.1:9/a", "tunnel", "8080", "--deployment-manager=http://127.0.0.1:9/b",
                  "--domain=app.example.org", "--server", "http://127.0.0.1:9/c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(argsSeen(), "8080\n--domain=app.example.org\n");
}

TEST_F(Tunnel, AfterDashDashEveryWordGoesToTheClient) {
  // tw reads none of them (no fetch, no usage, no global option); the "--"
  // itself stays with tw.
  WriteFileAt(beside, client("beside"), 0755);
  auto r = t.Run({"tunnel", "--", "--update-client", "-h", "--dm", "http://127.0.0.1:9/a"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ran("beside"));
  EXPECT_EQ(argsSeen(), "--update-client\n-h\n--dm\nhttp://127.0.0.1:9/a\n");
  EXPECT_TRUE(srv.requests().empty());

  r = t.Run({"tunnel", "--help", "--", "8080"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Usage: tw tunnel", 0), 0u) << r.out;
}

TEST_F(Tunnel, TheClientsFailureIsTheCLIsExitStatus) {
  struct Case {
    const char* what;
    std::string program;
    int want;
    bool posixOnly;
  } cases[] = {
      {"exit 3", client("beside"), 3, false},
      // A Windows process always ends with a status of its own.
      {"killed by a signal",
       (std::string("#!/bin/sh\n[ \"$1\" = --version ] && { echo ") + kVersion + "; exit 0; }\nkill -KILL $$\n"), 255,
       true},
  };
  t.env["TUNNEL_EXIT"] = "3";
  for (const auto& c : cases) {
    if (c.posixOnly && TestingWindows()) continue;
    WriteFileAt(beside, c.program, 0755);
    auto r = t.Run({"tunnel", "8080"});
    EXPECT_EQ(r.exit_code, c.want) << c.what;
    EXPECT_EQ(r.out, c.want == 3 ? ran("beside") : "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST_F(Tunnel, FetchAndStartFailures) {
  // Not published: nothing installed.
  srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, std::string(64, 'a') + "  tw" + ForTarget("", ".exe") + "\n"));
  auto r = t.Run({"tunnel", "8080"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, fetching());
  EXPECT_EQ(r.err, "Error: tw tunnel: " + clientName() + " is not listed in SHA256SUMS: refusing to install it\n");
  EXPECT_TRUE(srv.requests("GET", "/rel/" + clientName()).empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(bin)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string("tw") + ForTarget("", ".exe")});

  // Verified but it cannot be started (no interpreter; no program at all
  // for Windows): the start error.
  Publish(ForTarget("#!/nonexistent/interpreter\n", "not a program\n"));
  r = t.Run({"tunnel", "8080"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(base::HasPrefix(r.err, "Error: tw tunnel: running " + PathForTarget(beside) + ": ")) << r.err;
}

TEST_F(Tunnel, CtrlCIsLeftToTheClientWhileTheCLIWaits) {
  // The client takes Ctrl-C only when it did not inherit it ignored (as a
  // shell's background job does), so this also shows that the CLI, which
  // ignores it meanwhile, does not pass that on.
  WriteFileAt(beside, FakeTunnelClient("", kVersion, 0, "wait"), 0755);
  LiveProcess p(t.Options({"tunnel", "8080"}));
  ASSERT_NE(p.ReadStdoutUntil(line("client waiting"), 30s).find(line("client waiting")), std::string::npos);
  if (!TestingWindows()) {
    // A termination request to the CLI alone is ignored. (Those of Windows
    // are the console's close, log-off and shut-down events, which wine
    // makes of no signal.)
    p.Signal(SIGTERM);
  }
  // Ctrl-C reaches the CLI and the client, the group the CLI leads: the
  // client ends its own way and the CLI with it.
  p.SignalGroup(SIGINT);
  auto r = p.Wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, line("client waiting") + line("client interrupted"));
  EXPECT_EQ(r.err, "");
}

// The stand-in client, fetched from a release base, closes on Ctrl-C.
TEST_F(Tunnel, StandInClientRunsUntilInterrupted) {
  if (TunnelProgram().empty()) GTEST_SKIP() << "this build has no stand-in tunnel client";
  Publish(ReadFileOrEmpty(TunnelProgram()));
  LiveProcess p(t.Options({"tunnel", "8080", "--subdomain=demo"}));
  std::string out = p.ReadStdoutUntil("Press Ctrl-C", 60s);
  EXPECT_NE(out.find(line("Public URL:        https://demo.tunnel.tarnwick.example")), std::string::npos) << out;
  EXPECT_NE(out.find(line("Local target:      http://localhost:8080")), std::string::npos) << out;
  p.SignalGroup(SIGINT);
  auto r = p.Wait(30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasSuffix(r.out, line("Tunnel closed."))) << r.out;
}

}  // namespace
}  // namespace tw::test
