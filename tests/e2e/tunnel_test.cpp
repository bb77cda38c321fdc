// The tunnel command against a fake release download base, with small shell
// scripts as tunnel clients: where the client is found, fetched and
// installed, what it receives, and how its end becomes the CLI's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "fake_server.h"
#include "tw_env.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha(const std::string& data) { return *base::Sha256Hex(data); }

// A client that reports `version`, names itself on standard output, writes
// its words one per line to $TUNNEL_ARGS and exits with $TUNNEL_EXIT.
std::string client(const std::string& label, const std::string& version = "1.7.0") {
  return "#!/bin/sh\n"
         "if [ \"$#\" = 1 ] && [ \"$1\" = --version ]; then echo 'tw-tunnel " + version + "'; exit 0; fi\n"
         "printf '%s\\n' \"$@\" > \"$TUNNEL_ARGS\"\n"
         "echo '" + label + " client ran'\n"
         "exit ${TUNNEL_EXIT:-0}\n";
}

class Tunnel : public ::testing::Test {
 protected:
  Tunnel() {
    t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/rel/";
    t.env["TUNNEL_ARGS"] = t.root / "args";
    bin = t.root / "bin";
    t.UseBinaryCopy(bin);
    Publish(client("fetched"));
  }
  void Publish(const std::string& script) {
    srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, sha(script) + "  tw-tunnel\n"));
    srv.OnReply("GET", "/rel/tw-tunnel", Reply::Text(200, script));
  }
  std::string fetching() const {
    return "Fetching tw-tunnel 1.7.0 from " + srv.url() +
           "/rel/ (one time; the tunnel client is a separate binary)...\n";
  }
  std::string installed(const std::string& path) const { return "Installed " + path + " (SHA-256 verified).\n"; }
  std::string argsSeen() const { return ReadFileOrEmpty(t.root / "args"); }

  FakeServer srv;
  TwEnv t;
  std::string bin;
};

TEST_F(Tunnel, FirstUseFetchesTheClientNextToTheCLIAndRunsIt) {
  auto r = t.Run({"tunnel", "8080", "--subdomain=demo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(bin + "/tw-tunnel") + "fetched client ran\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(argsSeen(), "8080\n--subdomain=demo\n");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel"), client("fetched"));
  EXPECT_EQ(FileMode(bin + "/tw-tunnel"), 0755);
  EXPECT_FALSE(PathExists(t.home + "/.tw"));

  // Now current: used as it is.
  r = t.Run({"tunnel", "9090"});
  EXPECT_EQ(r.out, "fetched client ran\n");
  EXPECT_EQ(srv.requests("GET", "/rel/tw-tunnel").size(), 1u);
}

TEST_F(Tunnel, ACurrentClientIsUsedWithoutDownloading) {
  struct Case {
    const char* what;
    std::string beside;  // empty: none
    std::string home;
    std::string want;
  } cases[] = {
      {"both current: the one beside the CLI", client("beside"), client("home"), "beside client ran\n"},
      {"outdated beside, current at home", client("beside", "1.6.0"), client("home"), "home client ran\n"},
      {"failing probe beside, current at home", "#!/bin/sh\nexit 1\n", client("home"), "home client ran\n"},
      {"only at home", "", client("home"), "home client ran\n"},
  };
  for (const auto& c : cases) {
    fs::remove(bin + "/tw-tunnel");
    if (!c.beside.empty()) t.root.Write("bin/tw-tunnel", c.beside, 0755);
    t.root.Write("home/.tw/bin/tw-tunnel", c.home, 0755);
    auto r = t.Run({"tunnel", "3000"});
    EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(Tunnel, AnOutdatedClientIsReplacedWhereItIs) {
  // At home only: replaced there, nothing put next to the CLI.
  t.root.Write("home/.tw/bin/tw-tunnel", client("old home", "1.6.0"), 0755);
  auto r = t.Run({"tunnel"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string perUser = t.home + "/.tw/bin/tw-tunnel";
  EXPECT_EQ(r.out, fetching() + installed(perUser) + "fetched client ran\n");
  EXPECT_EQ(ReadFileOrEmpty(perUser), client("fetched"));
  EXPECT_EQ(ReadFileOrEmpty(perUser + ".old"), client("old home", "1.6.0"));
  EXPECT_FALSE(PathExists(bin + "/tw-tunnel"));

  // Next to the CLI too: that one, first in line, is replaced.
  t.root.Write("bin/tw-tunnel", client("old beside", "1.0.0"), 0755);
  fs::remove(perUser);
  r = t.Run({"tunnel"});
  EXPECT_EQ(r.out, fetching() + installed(bin + "/tw-tunnel") + "fetched client ran\n");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel.old"), client("old beside", "1.0.0"));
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
  const std::string perUser = t.home + "/.tw/bin/tw-tunnel";
  EXPECT_EQ(r.out, fetching() + installed(perUser) + "fetched client ran\n");
  EXPECT_EQ(ReadFileOrEmpty(perUser), client("fetched"));
  EXPECT_FALSE(PathExists(bin + "/tw-tunnel"));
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
  EXPECT_FALSE(PathExists(bin + "/tw-tunnel"));

  // A later --help belongs to the client.
  t.root.Write("bin/tw-tunnel", client("beside"), 0755);
  auto r = t.Run({"tunnel", "8080", "--help"});
  EXPECT_EQ(r.out, "beside client ran\n");
  EXPECT_EQ(argsSeen(), "8080\n--help\n");

  // --update-client fetches even over a current client, then runs it with
  // the remaining words, wherever the flag stood.
  r = t.Run({"tunnel", "--update-client", "--help", "--update-client"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fetching() + installed(bin + "/tw-tunnel") + "fetched client ran\n");
  EXPECT_EQ(argsSeen(), "--help\n");
}

TEST_F(Tunnel, DeploymentManagerOptionNeverReachesTheClient) {
  t.root.Write("bin/tw-tunnel", client("beside"), 0755);
  auto r = t.Run({"--dm", "http://127.0.0.1:9/a", "tunnel", "8080", "--deployment-manager=http://127.0.0.1:9/b",
                  "--domain=app.example.org", "--server", "http://127.0.0.1:9/c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(argsSeen(), "8080\n--domain=app.example.org\n");
}

TEST_F(Tunnel, TheClientsFailureIsTheCLIsExitStatus) {
  struct Case {
    const char* what;
    std::string script;
    int want;
  } cases[] = {
      {"exit 3", client("beside"), 3},
      {"killed by a signal", "#!/bin/sh\n[ \"$1\" = --version ] && { echo 1.7.0; exit 0; }\nkill -KILL $$\n", 255},
  };
  t.env["TUNNEL_EXIT"] = "3";
  for (const auto& c : cases) {
    t.root.Write("bin/tw-tunnel", c.script, 0755);
    auto r = t.Run({"tunnel", "8080"});
    EXPECT_EQ(r.exit_code, c.want) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST_F(Tunnel, FetchAndStartFailures) {
  // Not published: nothing installed.
  srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, std::string(64, 'a') + "  tw\n"));
  auto r = t.Run({"tunnel", "8080"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, fetching());
  EXPECT_EQ(r.err, "Error: tw tunnel: tw-tunnel is not listed in SHA256SUMS: refusing to install it\n");
  EXPECT_TRUE(srv.requests("GET", "/rel/tw-tunnel").empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(bin)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tw"});

  // Verified but it cannot be started (no interpreter): the start error.
  const std::string broken = "#!/nonexistent/interpreter\n";
  Publish(broken);
  r = t.Run({"tunnel", "8080"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(base::HasPrefix(r.err, "Error: tw tunnel: running " + bin + "/tw-tunnel: ")) << r.err;
}

// Reads a decimal number from a file once it has been written.
pid_t readPid(const std::string& path) {
  long long v = 0;
  std::ifstream in(path);
  in >> v;
  return static_cast<pid_t>(v);
}

TEST_F(Tunnel, CtrlCIsLeftToTheClientWhileTheCLIWaits) {
  // The trap only works when the client did not inherit an ignored SIGINT
  // (a shell cannot trap a signal ignored on entry).
  t.root.Write("bin/tw-tunnel",
               "#!/bin/sh\n"
               "if [ \"$1\" = --version ]; then echo 1.7.0; exit 0; fi\n"
               "trap 'echo client interrupted; exit 0' INT\n"
               "echo $$ > \"$TUNNEL_ARGS.pid\"\n"
               "echo client waiting\n"
               "while :; do sleep 0.05; done\n",
               0755);
  LiveProcess p(t.Options({"tunnel", "8080"}));
  ASSERT_NE(p.ReadStdoutUntil("client waiting\n", 30s).find("client waiting"), std::string::npos);
  pid_t client = readPid(t.root / "args.pid");
  ASSERT_GT(client, 0);
  pid_t group = getpgid(client);  // the CLI leads the group the test started
  ASSERT_GT(group, 0);
  ASSERT_NE(group, getpgrp());  // never the test's own group
  // A termination request to the CLI alone is ignored...
  ASSERT_EQ(kill(group, SIGTERM), 0);
  // ...and Ctrl-C reaches the whole group: the client ends its own way.
  ASSERT_EQ(kill(-group, SIGINT), 0);
  auto r = p.Wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "client waiting\nclient interrupted\n");
  EXPECT_EQ(r.err, "");
}

#ifdef TW_TUNNEL_BINARY
// The stand-in client, fetched from a release base, closes on Ctrl-C.
TEST_F(Tunnel, StandInClientRunsUntilInterrupted) {
  Publish(ReadFileOrEmpty(TW_TUNNEL_BINARY));
  LiveProcess p(t.Options({"tunnel", "8080", "--subdomain=demo"}));
  std::string out = p.ReadStdoutUntil("Press Ctrl-C", 60s);
  EXPECT_NE(out.find("Public URL:        https://demo.tunnel.tarnwick.example\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Local target:      http://localhost:8080\n"), std::string::npos) << out;
  // The client is the only process running the installed file.
  pid_t client = 0;
  const std::string installedPath = bin + "/tw-tunnel";
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == installedPath) client = static_cast<pid_t>(std::stoi(name));
  }
  ASSERT_GT(client, 0);
  ASSERT_GT(getpgid(client), 0);
  ASSERT_NE(getpgid(client), getpgrp());  // never the test's own group
  ASSERT_EQ(kill(-getpgid(client), SIGINT), 0);
  auto r = p.Wait(30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasSuffix(r.out, "Tunnel closed.\n")) << r.out;
}
#endif

}  // namespace
}  // namespace tw::test
