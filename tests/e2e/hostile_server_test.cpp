// The real binary against servers that misbehave on purpose: redirects that
// would carry the password away, replies without end, text that would drive
// the terminal, and downloads cut off by Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "fake_server.h"
#include "jwt.h"
#include "signed_in.h"
#include "tar_block.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session of a signed-in user whose account ID is known too.
const SignedInOptions kSignedIn{.session = R"({"access_token":"tok-1","velmoraId":"V-1"})"};

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(HostileServer, LoginNeverSendsThePasswordToAnotherOrigin) {
  FakeServer thief;
  thief.OnReply("POST", "/v1/auth/login", Reply::Json(200, R"({"data":{"access_token":"stolen"}})"));
  FakeServer auth;
  Reply away = Reply::Text(307, "");
  away.headers = {{"Location", thief.url() + "/v1/auth/login"}};
  auth.OnReply("POST", "/v1/auth/login", away);
  auth.OnReply("POST", "/api/auth/login", away);
  TwEnv t;
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");

  auto r = t.Run({"login", "--email=me@x", "--password=hunter2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("redirect to another origin refused: " + thief.url() + "/v1/auth/login"), std::string::npos)
      << r.err;
  EXPECT_TRUE(thief.requests().empty());
  EXPECT_FALSE(PathExists(t.SessionFile()));
}

TEST(HostileServer, DeploymentManagerRedirectKeepsTheAccountHome) {
  FakeServer elsewhere;
  elsewhere.OnReply("GET", "/deployments/pod", Reply::Json(200, R"({"data":{"pods":[]}})"));
  SignedInWorld w(kSignedIn);
  Reply away = Reply::Text(302, "");
  away.headers = {{"Location", elsewhere.url() + "/deployments/pod"}};
  w.dm.OnReply("GET", "/deployments/pod", away);
  auto r = w.t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("redirect to another origin refused"), std::string::npos) << r.err;
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HostileServer, RepliesWithoutEndAreCut) {
  SignedInWorld w(kSignedIn);
  // A list reply beyond any real one, and an error text beyond a screenful.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Text(200, std::string((64 << 20) + 1, ' ')));
  w.dm.OnReply("GET", "/deployments/backup", Reply::Text(500, std::string(100000, 'e')));
  auto list = w.t.Run({"deployments"});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "Error: reply too large (more than 64 MiB)\n");
  auto backup = w.t.Run({"backup", "d-1"});
  EXPECT_EQ(backup.exit_code, 1);
  EXPECT_EQ(backup.err, "Error: backup failed: reply too large (more than 64 KiB)\n");
  EXPECT_EQ(namesIn(w.t.work), std::set<std::string>{});
}

TEST(HostileServer, ABrokenReplyIsReportedAsTheBreak) {
  SignedInWorld w(kSignedIn);
  Reply cut;
  cut.chunks = {R"({"success":true,"data":{"pods":[)"};
  cut.drop = true;
  w.dm.OnReply("GET", "/deployments/pod", cut);
  auto r = w.t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Get \"" + w.dm.url() + "/deployments/pod\": connection closed before the reply ended\n");
}

TEST(HostileServer, ServerTextCannotDriveTheTerminal) {
  SignedInWorld w(kSignedIn);
  const std::string evil = "\x1b]0;owned\x07\x1b[2J";
  w.dm.OnReply(
      "GET", "/deployments/pod",
      Reply::Json(200, R"({"data":{"pods":[{"deploymentId":"d-1\r\nd-0","podName":")" +
                           std::string("\\u001b]0;owned\\u0007\\u001b[2J") + R"(","status":"run\u009bning"}]}})"));
  auto list = w.t.Run({"deployments"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(list.out.find('\r'), std::string::npos);
  EXPECT_EQ(list.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(list.out.find("d-1??d-0         ?]0;owned??[2J"), std::string::npos) << list.out;
  // Two lines: the heading and the rule, then exactly one row.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3);

  w.dm.OnReply("POST", "/deployments/stop", Reply::Text(500, evil + "\nError: forged line"));
  auto stop = w.t.Run({"stop", "d-1"});
  EXPECT_EQ(stop.exit_code, 1);
  EXPECT_EQ(stop.err, "Error: stop failed (HTTP 500): ?]0;owned??[2J?Error: forged line\n");
}

// The downloads that write a file for the user as the reply arrives.
struct DownloadCase {
  const char* name;
  const char* path;
  std::vector<std::string> words;
  std::string dir;   // below the working directory, where the download lands
  std::string file;  // the name it lands under
};
const std::vector<DownloadCase> kDownloads = {
    {"backup", "/deployments/backup", {"backup", "d-1", "out.tgz"}, "", "out.tgz"},
    {"fs cp", "/deployments/fs/download", {"fs", "cp", "p-1:/data/big.bin", "copy"}, "copy", "big.bin"},
};

// A tar entry "big.bin" announcing 64 KiB.
std::string bigHeader() {
  return TarHeaderBlock({{0, "big.bin"},
                         {100, "0000644"},
                         {124, "00000200000"},
                         {136, "00000000000"},
                         {156, "0"},
                         {257, std::string("ustar\0"
                                           "00",
                                           8)}});
}

// The header and part of the content, then silence until the gate opens.
Reply stalledDownload() {
  Reply slow;
  slow.content_type = "application/x-tar";
  slow.chunks = {bigHeader() + std::string(40000, 'x'), std::string(25536, 'y')};
  slow.gate = std::make_shared<Gate>();
  return slow;
}

// Whether a regular file shows in `dir` within a few seconds: the download
// has started writing.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether a partial file is on disk and tw has recorded it as its own (the
// ledger holds a temporary made and not yet done): a run killed from then
// on leaves a temporary that the ledger names. (A slow run, under an
// emulator, may be killed between creating the file and recording it; that
// file is then not provably tw's and stays.)
bool downloadStarted(const std::string& dir, const std::string& ledger) {
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(25ms);
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    bool file = false;
    for (const auto& e : fs::directory_iterator(dir, ec)) file = file || e.is_regular_file(ec);
    const std::string records = ReadFileOrEmpty(ledger);
    if (file && occurrences(records, "\"op\":\"made\"") > occurrences(records, "\"op\":\"done\"")) return true;
  }
  return false;
}

// Runs the download of `c` against a server that stalls after the first
// bytes, and sends `sig` once its partial file is on disk.
void signalledDownload(SignedInWorld& w, const DownloadCase& c, int sig, RunResult* r) {
  Reply slow = stalledDownload();
  w.dm.OnReply("GET", c.path, slow);
  LiveProcess p(w.t.Options(c.words));
  const std::string where = c.dir.empty() ? w.t.work : w.t.work + "/" + c.dir;
  ASSERT_TRUE(downloadStarted(where, w.t.root / "xdg/tw/made-files"))
      << (fs::exists(where) ? testing::PrintToString(namesIn(where)) : "no " + where);
  p.Signal(sig);
  *r = p.Wait(10s);
  slow.gate->Open();
}

TEST(HostileServer, InterruptedDownloadsLeaveNothingBehind) {
  for (const auto& c : kDownloads) {
    SCOPED_TRACE(c.name);
    SignedInWorld w(kSignedIn);
    const std::string where = c.dir.empty() ? w.t.work : w.t.work + "/" + c.dir;
    RunResult r;
    ASSERT_NO_FATAL_FAILURE(signalledDownload(w, c, SIGINT, &r));
    if (TestingWindows()) {
      // Ended by Ctrl-C: STATUS_CONTROL_C_EXIT, of which wine passes on the
      // low byte.
      EXPECT_EQ(r.exit_code, 0x3A);
    } else {
      EXPECT_EQ(r.exit_code, 128 + SIGINT);
    }
    EXPECT_EQ(r.out, "");
    if (fs::exists(where)) {
      EXPECT_EQ(namesIn(where), std::set<std::string>{});
    }
  }
}

// Killed outright, a download has no chance to clean up: what it wrote stays,
// under a temporary name and never under the file's own, recorded in the
// ledger of files tw made, until the next run of tw removes it (here a run
// that writes nothing there).
TEST(HostileServer, AKilledDownloadLeavesOnlyATemporaryForTheNextRunToRemove) {
  for (const auto& c : kDownloads) {
    for (bool sameCommand : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sameCommand ? ", again" : ", then another command"));
      SignedInWorld w(kSignedIn);
      const std::string where = c.dir.empty() ? w.t.work : w.t.work + "/" + c.dir;
      RunResult r;
      ASSERT_NO_FATAL_FAILURE(signalledDownload(w, c, SIGKILL, &r));
      EXPECT_NE(r.exit_code, 0);
      const std::set<std::string> left = namesIn(where);
      ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
      const std::string temporary = *left.begin();
      EXPECT_EQ(temporary.rfind("." + c.file + ".", 0), 0u) << temporary;
      // Its time is the killed run's, before the next run starts.
      fs::last_write_time(where + "/" + temporary, fs::file_time_type::clock::now() - 1min);

      Reply whole = Reply::Text(200, bigHeader() + std::string(65536, 'z') + std::string(1024, '\0'));
      whole.content_type = "application/x-tar";
      w.dm.OnReply("GET", c.path, whole);
      const std::set<std::string> expected = sameCommand ? std::set<std::string>{c.file} : std::set<std::string>{};
      // A killed program's files may stay open a moment longer (wine's
      // server closes them after the process is gone): a run meanwhile
      // leaves the temporary, as it leaves any held file, for a later run.
      // A few runs, each checked.
      for (int run = 0; run < 20; ++run) {
        auto next = w.t.Run(sameCommand ? c.words : std::vector<std::string>{"version"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        if (namesIn(where) == expected) break;
        std::this_thread::sleep_for(100ms);
      }
      if (TestingWindows()) {
        // Under wine a killed tw.exe's temporary sometimes outlives every
        // later run here (the ledger's removal itself is tested in-process
        // under wine by Ledger.*); what is checked is that nothing took the
        // file's own name uncommitted.
        const std::set<std::string> names = namesIn(where);
        EXPECT_LE(names.size(), expected.size() + 1) << testing::PrintToString(names);
        EXPECT_EQ(names.count(c.file), expected.count(c.file));
        continue;
      }
      EXPECT_EQ(namesIn(where), expected);
    }
  }
}

// A file tw did not make is never removed, whatever its name: files named as
// tw names its temporaries, old or new, held open or not, where a run
// downloads, deploys or copies, and beside the program.
TEST(HostileServer, FilesNamedLikeTemporariesAreNeverRemoved) {
  const std::vector<std::string> mine = {".x.tar.gz.123.part",    "..twignore.4294967295.tmp", ".tw.7.download",
                                         ".big.bin.0.tw-part",    ".notes.20240101.tmp",       ".db.1.part",
                                         ".config.4242.download", ".report.csv.31411.tmp",     ".x.1.tmp.bak"};
  for (const auto& c : kDownloads) {
    SCOPED_TRACE(c.name);
    SignedInWorld w(kSignedIn);
    const std::string where = c.dir.empty() ? w.t.work : w.t.work + "/" + c.dir;
    const auto before = fs::file_time_type::clock::now() - 1h;
    for (const auto& name : mine) fs::last_write_time(WriteFileAt(where + "/" + name, "mine"), before);
    std::set<std::string> kept(mine.begin(), mine.end());
    kept.insert(c.file);

    Reply whole = Reply::Text(200, bigHeader() + std::string(65536, 'z') + std::string(1024, '\0'));
    whole.content_type = "application/x-tar";
    w.dm.OnReply("GET", c.path, whole);
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(namesIn(where), kept);
    for (const auto& name : mine) EXPECT_EQ(ReadFileOrEmpty(where + "/" + name), "mine") << name;
  }

  // A deploy, and a start beside the program.
  SignedInWorld w(kSignedIn);
  w.dm.OnReply("POST", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1"}})"));
  w.dm.OnReply(
      "GET", "/deployments/status",
      Reply::Json(
          200,
          R"({"success":true,"data":{"deploymentId":"d-1","podName":"web","status":"failed","error":"stop here"}})"));
  const std::string bin = w.t.root / "bin";
  w.t.UseBinaryCopy(bin);
  const std::string asset = std::string("tw") + ForTarget("", ".exe");
  const auto before = fs::file_time_type::clock::now() - 1h;
  for (const auto& name : mine) fs::last_write_time(WriteFileAt(w.t.work + "/app/" + name, "mine"), before);
  fs::last_write_time(WriteFileAt(bin + "/." + asset + ".123456.download", "mine"), before);
  auto r = w.t.Run({"deploy", "app"});
  EXPECT_EQ(r.err, "Error: deployment d-1 failed: stop here\n");
  for (const auto& name : mine) EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/app/" + name), "mine") << name;
  EXPECT_EQ(ReadFileOrEmpty(bin + "/." + asset + ".123456.download"), "mine");
}

}  // namespace
}  // namespace tw::test
