// self-update against a fake release download base: the CLI copy replaced
// and its leftover removed at the next start, failures that install nothing,
// the tunnel client beside the CLI, links, and a base made by scripts/release.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "fake_server.h"
#include "tw_env.h"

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

// An ELF file runs unchanged with bytes appended, so this is a working tw
// that can still be told apart from the copy it replaces.
std::string servedBuild() { return ReadFileOrEmpty(TW_BINARY) + "\n# served build\n"; }

const char* const kClientScript = "#!/bin/sh\necho 'tw-tunnel 1.6.0'\n";

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/rel";  // the "/" is added
    bin = t.root / "bin";
    original = ReadFileOrEmpty(t.UseBinaryCopy(bin));
  }
  void Publish(const std::string& sums, const std::vector<std::pair<std::string, Reply>>& assets) {
    srv.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, sums));
    for (const auto& [name, reply] : assets) srv.OnReply("GET", "/rel/" + name, reply);
  }
  std::string downloading() const { return "Downloading tw from " + srv.url() + "/rel/...\n"; }

  FakeServer srv;
  TwEnv t;
  std::string bin;
  std::string original;
};

const char* const kUpdated = "tw CLI updated (SHA-256 verified). Run 'tw version' to see the new version.\n";

TEST_F(SelfUpdate, ReplacesTheCopyAndTheNextStartRemovesTheLeftover) {
  const std::string build = servedBuild();
  Publish(sha(build) + "  tw\n", {{"tw", Reply::Text(200, build)}});
  // A per-user tunnel client is not this command's business.
  t.root.Write("home/.tw/bin/tw-tunnel", kClientScript, 0755);
  // A signed-in user: release requests still carry no credentials.
  t.root.Write("xdg/tw/config.json", R"({"access_token":"secret-token"})", 0600);

  auto r = t.Run({"self-update", "9.9.9"});  // a word that is no flag is ignored
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw"), build);
  EXPECT_EQ(FileMode(bin + "/tw"), 0755);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw.old"), original);
  EXPECT_EQ(listDir(bin), (std::vector<std::string>{"tw", "tw.old"}));
  EXPECT_EQ(ReadFileOrEmpty(t.home + "/.tw/bin/tw-tunnel"), kClientScript);

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/rel/SHA256SUMS");
  EXPECT_EQ(reqs[1].path, "/rel/tw");
  for (const auto& req : reqs) {
    EXPECT_FALSE(req.HasHeader("Authorization"));
    for (const auto& [k, v] : req.headers) EXPECT_EQ(v.find("secret-token"), std::string::npos) << k;
  }

  // The new build runs and clears what the replacement left.
  r = t.Run({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "tw CLI version 1.7.0\n");
  EXPECT_EQ(listDir(bin), (std::vector<std::string>{"tw"}));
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
      {"digest mismatch", sha("another build") + "  tw\n" + sha(build) + "  tw-tunnel\n", Reply::Text(200, build),
       "checksum mismatch for tw (got " + sha(build) + ", SHA256SUMS says " + sha("another build") +
           "): download corrupted or tampered with, nothing installed"},
      {"not listed", sha(build) + "  tw-tunnel\n", Reply::Text(200, build),
       "tw is not listed in SHA256SUMS: refusing to install it"},
      {"malformed list", std::string(63, 'a') + "  tw\n", Reply::Text(200, build), "SHA256SUMS is empty or malformed"},
      {"asset missing", sha(build) + "  tw\n", Reply::Text(404, "no"), "download tw: HTTP 404"},
      {"connection dropped", sha(build) + "  tw\n", dropped, "download tw: ..."},
  };
  t.root.Write("bin/tw-tunnel", kClientScript, 0755);
  for (const auto& c : cases) {
    FakeServer fresh;
    t.env["TW_DOWNLOAD_BASE"] = fresh.url() + "/rel/";
    fresh.OnReply("GET", "/rel/SHA256SUMS", Reply::Text(200, c.sums));
    fresh.OnReply("GET", "/rel/tw", c.asset);
    fresh.OnReply("GET", "/rel/tw-tunnel", Reply::Text(200, build));

    auto r = t.Run({"self-update"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "Downloading tw from " + fresh.url() + "/rel/...\n") << c.what;
    const std::string prefix = "Error: self-update failed: ";
    if (base::HasSuffix(c.want, "...")) {
      EXPECT_TRUE(base::HasPrefix(r.err, prefix + c.want.substr(0, c.want.size() - 3))) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, prefix + c.want + "\n") << c.what;
    }
    EXPECT_EQ(ReadFileOrEmpty(bin + "/tw"), original) << c.what;
    EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel"), kClientScript) << c.what;
    EXPECT_EQ(listDir(bin), (std::vector<std::string>{"tw", "tw-tunnel"})) << c.what;
    EXPECT_TRUE(fresh.requests("GET", "/rel/tw-tunnel").empty()) << c.what;
    if (std::string(c.what) == "not listed" || std::string(c.what) == "malformed list") {
      EXPECT_TRUE(fresh.requests("GET", "/rel/tw").empty()) << c.what;
    }
  }
}

TEST_F(SelfUpdate, TunnelClientBesideTheCLIFollows) {
  const std::string build = servedBuild();
  const std::string client = "#!/bin/sh\necho 'tw-tunnel 1.7.0'\n";

  // Published: both are replaced, the old client kept as ".old".
  t.root.Write("bin/tw-tunnel", kClientScript, 0755);
  Publish(sha(build) + "  tw\n" + sha(client) + "  tw-tunnel\n",
          {{"tw", Reply::Text(200, build)}, {"tw-tunnel", Reply::Text(200, client)}});
  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated + "tw-tunnel updated (SHA-256 verified).\n");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel"), client);
  EXPECT_EQ(FileMode(bin + "/tw-tunnel"), 0755);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel.old"), kClientScript);
  EXPECT_EQ(srv.requests("GET", "/rel/SHA256SUMS").size(), 2u);  // read afresh for each

  // Not listed: the CLI is still updated and the command succeeds.
  t.UseBinaryCopy(bin);
  Publish(sha(build) + "  tw\n", {});
  r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated +
                       "tw-tunnel not updated: tw-tunnel is not listed in SHA256SUMS: refusing to install it "
                       "(it is fetched again on the next 'tw tunnel')\n");
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw"), build);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel"), client);

  // Verified but cannot be put in place (its ".old" name is a non-empty
  // directory): the short line, success, no stray download left.
  t.UseBinaryCopy(bin);
  t.root.Write("bin/tw-tunnel.old/keep", "x");
  Publish(sha(build) + "  tw\n" + sha(client + "#") + "  tw-tunnel\n",
          {{"tw-tunnel", Reply::Text(200, client + "#")}});
  r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasPrefix(r.out, downloading() + kUpdated + "tw-tunnel not updated: rename ")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  EXPECT_EQ(r.out.find("fetched again"), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw-tunnel"), client);
  EXPECT_EQ(listDir(bin), (std::vector<std::string>{"tw", "tw-tunnel", "tw-tunnel.old", "tw.old"}));
}

TEST_F(SelfUpdate, ThroughASymbolicLinkTheLinkedFileIsReplaced) {
  const std::string build = servedBuild();
  Publish(sha(build) + "  tw\n", {{"tw", Reply::Text(200, build)}});
  fs::create_directories(t.root / "links");
  fs::create_symlink("../bin/tw", t.root / "links/tw");
  t.binary = t.root / "links/tw";

  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, downloading() + kUpdated);
  EXPECT_TRUE(fs::is_symlink(t.root / "links/tw"));
  EXPECT_EQ(fs::read_symlink(t.root / "links/tw"), "../bin/tw");
  EXPECT_EQ(listDir(t.root / "links"), (std::vector<std::string>{"tw"}));
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw"), build);
  EXPECT_EQ(ReadFileOrEmpty(bin + "/tw.old"), original);
}

// Serves every file of `dir` under /dist/.
void serveDir(FakeServer& srv, const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    srv.OnReply("GET", "/dist/" + name, Reply::Text(200, ReadFileOrEmpty(e.path().string())));
  }
}

TEST(ReleaseLayout, SelfUpdateAndTunnelInstallFromScriptsRelease) {
  TwEnv t;
  const std::string dist = t.root / "dist";
  RunOptions o;
  o.program = TW_SOURCE_DIR "/scripts/release";
  o.args = {"--no-build", "--build-dir", fs::path(TW_BINARY).parent_path().string(), "--dist", dist};
  o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  auto made = tw::test::Run(o);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  auto files = listDir(dist);
  ASSERT_EQ(files.size(), 3u) << made.out;
  EXPECT_TRUE(std::find(files.begin(), files.end(), "SHA256SUMS") != files.end());

  FakeServer srv;
  serveDir(srv, dist);
  t.env["TW_DOWNLOAD_BASE"] = srv.url() + "/dist/";
  const std::string bin = t.root / "bin";
  t.UseBinaryCopy(bin);
  t.root.Write("bin/tw-tunnel", kClientScript, 0755);

  auto r = t.Run({"self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(kUpdated), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tw-tunnel updated (SHA-256 verified).\n"), std::string::npos) << r.out;

  // The installed stand-in client reports this version, so the tunnel
  // command runs it without fetching, handing it its words.
  srv.OnReply("GET", "/dist/SHA256SUMS", Reply::Text(500, "must not be asked"));
  r = t.Run({"tunnel", "8080", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(base::HasPrefix(r.out, "Usage: tw-tunnel [port]")) << r.out;
}

}  // namespace
}  // namespace tw::test
