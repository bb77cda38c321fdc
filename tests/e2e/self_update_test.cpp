// self-update against a fake release download base: the CLI copy replaced
// (on Windows the running tw.exe, moved aside to tw.exe.old) and its leftover
// removed at the next start, failures that install nothing, the tunnel
// client beside the CLI, links, and a base made by scripts/release.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string sha(const std::string& data) { return *base::Sha256Hex(data); }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The executables' file and asset names on the system under test.
const std::string kExe = ForTarget("", ".exe");
const std::string kCLI = "tw" + kExe;
const std::string kClient = "tw-tunnel" + kExe;

// An executable runs unchanged with bytes appended (ELF and PE alike), so
// this is a working tw that can still be told apart from the copy it
// replaces.
std::string servedBuild() { return ReadFileOrEmpty(TwProgram()) + "\n# served build\n"; }

// A tunnel client beside the CLI; self-update never runs it.
const char* const kClientScript = "#!/bin/sh\necho 'tw-tunnel 1.6.0'\n";

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/rel";  // the "/" is added
    bin = t.root / "bin";
    original = ReadFileOrEmpty(t.UseBinaryCopy(bin));
    userDir = t.TargetHome() + "/.tw";
  }
  // Under wine the home directory is the prefix's, shared by every test.
  void SetUp() override { fs::remove_all(userDir); }
  void TearDown() override { fs::remove_all(userDir); }

  void Publish(const std::string& sums, const std::vector<std::pair<std::string, Reply>>& assets) {
    srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, sums));
    for (const auto& [name, reply] : assets) srv.OnReply("GET", "/rel/" + name, reply);
  }
  std::string downloading() const { return "Downloading " + kCLI + " from " + srv.url() + "/rel/...\n"; }

  FakeServer srv;
  TwEnv t;
  std::string bin;
  std::string original;
  std::string userDir;
};

const char* const kUpdated = "tw CLI updated (SHA-256 verified). Run 'tw version' to see the new version.\n";

TEST_F(SelfUpdate, ReplacesTheCopyAndTheNextStartRemovesTheLeftover) {
  const std::string build = servedBuild();
  Publish(sha(build) + "  " + kCLI + "\n", {{kCLI, Reply::Text(200, build)}});
  // A per-user tunnel client is not this command's business.
  const std::string perUser = WriteFileAt(userDir + "/bin/" + kClient, kClientScript, 0755);
  // A signed-in user: release requests still carry no credentials.
  t.root.Write("xdg/tw/config.json", R"({"access_token":"secret-token"})", 0600);

  // The running program itself is moved aside.
  auto r = t.Run({"self-update", "9.9.9"});  // a word that is no flag is ignored
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), build);
  EXPECT_EQ(FileMode(bin + "/" + kCLI), ModeOpenedUp(0755, kCLI));
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI + ".old"), original);
  EXPECT_EQ(listDir(bin), sorted({kCLI, kCLI + ".old"}));
  EXPECT_EQ(ReadFileOrEmpty(perUser), kClientScript);

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/rel/SHA256SUMS");
  EXPECT_EQ(reqs[1].path, "/rel/" + kCLI);
  for (const auto& req : reqs) {
    EXPECT_FALSE(req.HasHeader("Authorization"));
    for (const auto& [k, v] : req.headers) EXPECT_EQ(v.find("secret-token"), std::string::npos) << k;
  }

  // The new build runs and clears what the replacement left.
  r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, (std::string("tw CLI version ") + kVersion + "\n"));
  EXPECT_EQ(listDir(bin), std::vector<std::string>{kCLI});
}

// When SHA256SUMS lists the running file's own digest, the published build
// is the one running: nothing is downloaded or moved. A tunnel client beside
// it is still brought up to date unless it, too, is the published one.
TEST_F(SelfUpdate, ThePublishedBuildRunningDownloadsNothing) {
  const std::string client = (std::string("#!/bin/sh\necho 'tw-tunnel ") + kVersion + "'\n");
  const std::string upToDate = (std::string("tw is already up to date (version ") + kVersion + ").\n");
  struct Case {
    const char* what;
    std::string besideClient;  // empty: no tunnel client beside the CLI
    std::string out;           // after the up-to-date line
    size_t sumsReads;
  } cases[] = {
      {"no tunnel client", "", "", 1},
      {"tunnel client published too", client, "", 1},
      {"tunnel client outdated", kClientScript, "tw-tunnel updated (SHA-256 verified).\n", 2},
  };
  for (const auto& c : cases) {
    FakeServer fresh;
    t.env["TW_DOWNLOAD_BASE"] = fresh.url() + "/rel/";
    t.UseBinaryCopy(bin);
    fs::remove(bin + "/" + kClient);
    if (!c.besideClient.empty()) WriteFileAt(bin + "/" + kClient, c.besideClient, 0755);
    fresh.OnReply("GET", "/rel/SHA256SUMS",
                  Reply::Text(200, sha(original) + "  " + kCLI + "\n" + sha(client) + "  " + kClient + "\n"));
    fresh.OnReply("GET", "/rel/" + kClient, Reply::Text(200, client));

    auto r = t.Run({"self-update"});
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, upToDate + c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(fresh.requests("GET", "/rel/" + kCLI).empty()) << c.what;
    EXPECT_EQ(fresh.requests("GET", "/rel/SHA256SUMS").size(), c.sumsReads) << c.what;
    EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), original) << c.what;
    EXPECT_FALSE(PathExists(bin + "/" + kCLI + ".old")) << c.what;
    if (!c.besideClient.empty()) {
      EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kClient), client) << c.what;
    }
  }
}

// A program installed read-only (as an install into Program Files can leave
// it) is moved aside all the same, and its ".old" file goes at the next
// start rather than staying for good.
TEST_F(SelfUpdate, AReadOnlyProgramIsReplacedAndItsLeftoverRemoved) {
  const std::string build = servedBuild();
  Publish(sha(build) + "  " + kCLI + "\n", {{kCLI, Reply::Text(200, build)}});
  fs::permissions(bin + "/" + kCLI, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), build);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI + ".old"), original);

  r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(listDir(bin), std::vector<std::string>{kCLI});
}

// A tw that a package manager installed is that manager's to update: its
// package leaves a word naming it (beside tw.exe on Windows, in share/tw on
// Linux), and self-update then refuses before anything is fetched, saying
// how to update. A note naming no manager tw knows refuses all the same.
TEST_F(SelfUpdate, APackageManagersInstallIsLeftToIt) {
  struct Case {
    std::string where;  // below the root, beside bin/
    std::string word;
    std::string err;
  } cases[] = {
      {"bin/installed-by", "msi\r\n",
       "Error: this tw was installed by its Windows installer, which keeps track of its files; update it with winget "
       "upgrade Tarnwick.tw, or the new release's .msi\n"},
      {"bin/installed-by", "scoop\n",
       "Error: this tw was installed by Scoop, which keeps track of its files; update it with scoop update tw\n"},
      {"share/tw/installed-by", "deb\n",
       "Error: this tw was installed by its .deb package, which keeps track of its files; update it with the new "
       "release's .deb (sudo apt install ./tw_<version>_<arch>.deb)\n"},
      {"share/tw/installed-by", "rpm\n",
       "Error: this tw was installed by its .rpm package, which keeps track of its files; update it with the new "
       "release's .rpm (sudo dnf install ./tw-<version>-1.<arch>.rpm)\n"},
  };
  const std::string build = servedBuild();
  Publish(sha(build) + "  " + kCLI + "\n", {{kCLI, Reply::Text(200, build)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + " " + c.word);
    const std::string note = WriteFileAt(t.root / c.where, c.word, 0644);
    auto r = t.Run({"self-update"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), original);
    fs::remove(note);
  }
  // An unknown word is refused too, with the note it came from named.
  WriteFileAt(t.root / "bin/installed-by", "nix\n", 0644);
  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("installed by a package manager (\"nix\""), std::string::npos) << r.err;
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(SelfUpdate, FailuresInstallNothing) {
  const std::string build = "a published build";
  Reply dropped = Reply::Text(200, "");
  dropped.chunks = {build};
  dropped.drop = true;
  struct Case {
    const char* what;
    std::string sums;
    Reply asset;
    std::string want;  // the error after "self-update failed: "; "..." ends a prefix
  } cases[] = {
      {"digest mismatch", sha("another build") + "  " + kCLI + "\n" + sha(build) + "  " + kClient + "\n",
       Reply::Text(200, build),
       "checksum mismatch for " + kCLI + " (got " + sha(build) + ", SHA256SUMS says " + sha("another build") +
           "): download corrupted or tampered with, nothing installed"},
      {"not listed", sha(build) + "  " + kClient + "\n", Reply::Text(200, build),
       kCLI + " is not listed in SHA256SUMS: refusing to install it"},
      {"malformed list", std::string(63, 'a') + "  " + kCLI + "\n", Reply::Text(200, build),
       "SHA256SUMS is empty or malformed"},
      {"asset missing", sha(build) + "  " + kCLI + "\n", Reply::Text(404, "no"), "download " + kCLI + ": HTTP 404"},
      {"connection dropped", sha(build) + "  " + kCLI + "\n", dropped, "download " + kCLI + ": ..."},
  };
  WriteFileAt(bin + "/" + kClient, kClientScript, 0755);
  for (const auto& c : cases) {
    FakeServer fresh;
    t.env["TW_DOWNLOAD_BASE"] = fresh.url() + "/rel/";
    fresh.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, c.sums));
    fresh.OnReply("GET", "/rel/" + kCLI, c.asset);
    fresh.OnReply("GET", "/rel/" + kClient, Reply::Text(200, build));

    auto r = t.Run({"self-update"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "Downloading " + kCLI + " from " + fresh.url() + "/rel/...\n") << c.what;
    const std::string prefix = "Error: self-update failed: ";
    if (base::HasSuffix(c.want, "...")) {
      EXPECT_TRUE(base::HasPrefix(r.err, prefix + c.want.substr(0, c.want.size() - 3))) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, prefix + c.want + "\n") << c.what;
    }
    EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), original) << c.what;
    EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kClient), kClientScript) << c.what;
    EXPECT_EQ(listDir(bin), sorted({kCLI, kClient})) << c.what;
    EXPECT_TRUE(fresh.requests("GET", "/rel/" + kClient).empty()) << c.what;
    if (std::string(c.what) == "not listed" || std::string(c.what) == "malformed list") {
      EXPECT_TRUE(fresh.requests("GET", "/rel/" + kCLI).empty()) << c.what;
    }
  }
}

TEST_F(SelfUpdate, TunnelClientBesideTheCLIFollows) {
  const std::string build = servedBuild();
  const std::string client = (std::string("#!/bin/sh\necho 'tw-tunnel ") + kVersion + "'\n");
  const std::string beside = bin + "/" + kClient;

  // Published: both are replaced, the old client kept as ".old".
  WriteFileAt(beside, kClientScript, 0755);
  Publish(sha(build) + "  " + kCLI + "\n" + sha(client) + "  " + kClient + "\n",
          {{kCLI, Reply::Text(200, build)}, {kClient, Reply::Text(200, client)}});
  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated + "tw-tunnel updated (SHA-256 verified).\n");
  EXPECT_EQ(ReadFileOrEmpty(beside), client);
  EXPECT_EQ(FileMode(beside), ModeOpenedUp(0755, kClient));
  EXPECT_EQ(ReadFileOrEmpty(beside + ".old"), kClientScript);
  EXPECT_EQ(srv.requests("GET", "/rel/SHA256SUMS").size(), 2u);  // read afresh for each

  // Not listed: the CLI is still updated and the command succeeds.
  t.UseBinaryCopy(bin);
  Publish(sha(build) + "  " + kCLI + "\n", {});
  r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated + "tw-tunnel not updated: " + kClient +
                       " is not listed in SHA256SUMS: refusing to install it "
                       "(it is fetched again on the next 'tw tunnel')\n");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), build);
  EXPECT_EQ(ReadFileOrEmpty(beside), client);

  // Verified but cannot be put in place (its ".old" name is a non-empty
  // directory): the short line, success, no stray download left.
  t.UseBinaryCopy(bin);
  WriteFileAt(beside + ".old/keep", "x");
  Publish(sha(build) + "  " + kCLI + "\n" + sha(client + "#") + "  " + kClient + "\n",
          {{kClient, Reply::Text(200, client + "#")}});
  r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasPrefix(r.out, downloading() + kUpdated + "tw-tunnel not updated: rename ")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  EXPECT_EQ(r.out.find("fetched again"), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(beside), client);
  EXPECT_EQ(listDir(bin), sorted({kCLI, kClient, kClient + ".old", kCLI + ".old"}));
}

TEST_F(SelfUpdate, ThroughASymbolicLinkTheLinkedFileIsReplaced) {
  const std::string build = servedBuild();
  Publish(sha(build) + "  " + kCLI + "\n", {{kCLI, Reply::Text(200, build)}});
  fs::create_directories(t.root / "links");
  fs::create_symlink("../bin/" + kCLI, t.root / ("links/" + kCLI));
  t.binary = t.root / ("links/" + kCLI);

  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated);
  EXPECT_TRUE(fs::is_symlink(t.root / ("links/" + kCLI)));
  EXPECT_EQ(fs::read_symlink(t.root / ("links/" + kCLI)), "../bin/" + kCLI);
  EXPECT_EQ(listDir(t.root / "links"), std::vector<std::string>{kCLI});
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), build);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI + ".old"), original);
}

// Serves every file of `dir` under /dist/.
void serveDir(FakeServer& srv, const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    srv.OnReply("GET", "/dist/" + name, Reply::Text(200, ReadFileOrEmpty(e.path().string())));
  }
}

RunResult runRelease(const std::vector<std::string>& args) {
  RunOptions o;
  o.program = TW_SOURCE_DIR "/scripts/release";
  o.args = args;
  o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  return tw::test::Run(o);
}

// A release of the builds under test (under wine, the Linux build's and the
// Windows build's side by side), installed by the CLI under test.
TEST(ReleaseLayout, SelfUpdateAndTunnelInstallFromScriptsRelease) {
  TwEnv t;
  const std::string dist = t.root / "dist";
  std::vector<std::string> args{"--no-build", "--build-dir", fs::path(TW_BINARY).parent_path().string(), "--dist",
                                dist};
  if (TestingWindows()) {
    args.push_back("--windows-build");
    args.push_back(fs::path(TwProgram()).parent_path().string());
  }
  auto made = runRelease(args);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  auto files = listDir(dist);
  // The install script; on Windows also the zip, the MSI, three winget
  // manifests, Scoop's and tw's licence.
  ASSERT_EQ(files.size(), TestingWindows() ? 13u : 4u) << made.out;
  for (const std::string& name : {std::string("SHA256SUMS"), kCLI, kClient, std::string("install.sh")}) {
    EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
  }

  FakeServer srv;
  serveDir(srv, dist);
  t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/dist/";
  const std::string bin = t.root / "bin";
  t.UseBinaryCopy(bin);
  WriteFileAt(bin + "/" + kClient, kClientScript, 0755);

  // The release holds the very build under test: SHA256SUMS names its
  // digest, so the CLI is found up to date; the client beside it is not.
  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, (std::string("tw is already up to date (version ") + kVersion +
                    ").\ntw-tunnel updated (SHA-256 verified).\n"));
  EXPECT_EQ(ReadFileOrEmpty(bin + "/" + kCLI), ReadFileOrEmpty(dist + "/" + kCLI));

  // The installed stand-in client reports this version, so the tunnel
  // command runs it without fetching, handing it its words.
  srv.OnReply("GET", "/dist/SHA256SUMS", Reply::Text(500, "must not be asked"));
  r = t.Run({"tunnel", "8080", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasPrefix(r.out, "Usage: tw-tunnel [port]")) << r.out;
}

// The Windows client is published from the Windows tree named, under the
// names every Windows build fetches, and listed with its digests beside the
// packages made from it (installed under wine by tests/windows/
// check-packages); never unasked, and never from a tree that lacks it.
TEST(ReleaseLayout, WindowsAssetsComeFromTheNamedWindowsBuild) {
  TempDir d;
  const std::string linuxBuild = fs::path(TW_BINARY).parent_path().string();
  d.Write("win/tw.exe", "the Windows CLI");
  d.Write("win/tw-tunnel.exe", "the Windows tunnel client");
  d.Write("win/licenses/zlib.txt", "zlib's licence");

  auto made = runRelease({"--no-build", "--build-dir", linuxBuild, "--windows-build", d / "win", "--dist", d / "both",
                          "--base-url", "https://downloads.example.org/tw"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  EXPECT_EQ(ReadFileOrEmpty(d / "both/tw.exe"), "the Windows CLI");
  EXPECT_EQ(ReadFileOrEmpty(d / "both/tw-tunnel.exe"), "the Windows tunnel client");
  const std::string sums = ReadFileOrEmpty(d / "both/SHA256SUMS");
  EXPECT_NE(sums.find(sha("the Windows CLI") + "  tw.exe\n"), std::string::npos) << sums;
  EXPECT_NE(sums.find(sha("the Windows tunnel client") + "  tw-tunnel.exe\n"), std::string::npos) << sums;
  const std::string stem = std::string("tw_") + kVersion + "_windows_amd64";
  const std::vector<std::string> packages{
      stem + ".zip", stem + ".msi",   "Tarnwick.tw.yaml", "Tarnwick.tw.installer.yaml", "Tarnwick.tw.locale.en-US.yaml",
      "tw.json",     "tw-license.txt"};
  for (const auto& name : packages) {
    const std::string bytes = ReadFileOrEmpty(d / ("both/" + name));
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_NE(sums.find(sha(bytes) + "  " + name + "\n"), std::string::npos) << name << "\n" << sums;
  }
  EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 12) << sums;
  // The manifests point at the base named.
  EXPECT_NE(ReadFileOrEmpty(d / "both/tw.json").find("\"https://downloads.example.org/tw/" + stem + ".zip\""),
            std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(d / "both/Tarnwick.tw.installer.yaml")
                .find("InstallerUrl: https://downloads.example.org/tw/" + stem + ".msi\n"),
            std::string::npos);

  made = runRelease({"--no-build", "--build-dir", linuxBuild, "--dist", d / "native"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(ReadFileOrEmpty(d / "native/SHA256SUMS").find(".exe"), std::string::npos);
  EXPECT_EQ(listDir(d / "native").size(), 4u);

  // Without the licence texts the build tree gathers there are no packages.
  fs::remove_all(d / "win/licenses");
  made =
      runRelease({"--no-build", "--build-dir", linuxBuild, "--windows-build", d / "win", "--dist", d / "unlicensed"});
  EXPECT_EQ(made.exit_code, 1);
  EXPECT_EQ(made.err, "release: " + (d / "win/licenses") + " is missing (build first, or drop --no-build)\n");
  EXPECT_FALSE(PathExists(d / "unlicensed/SHA256SUMS"));

  fs::remove(d / "win/tw-tunnel.exe");
  made = runRelease({"--no-build", "--build-dir", linuxBuild, "--windows-build", d / "win", "--dist", d / "broken"});
  EXPECT_EQ(made.exit_code, 1);
  EXPECT_EQ(made.err, "release: " + (d / "win/tw-tunnel.exe") + " is missing (build first, or drop --no-build)\n");
  EXPECT_FALSE(PathExists(d / "broken/SHA256SUMS"));
}

}  // namespace
}  // namespace tw::test
