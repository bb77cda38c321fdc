// A project's files are data: its .env sets nothing in tw or in a program tw
// starts and cannot move the settings or name a server; .env.tw is copied
// only from a regular file inside the project, as UTF-8; no file tw reads
// from a project can hold it waiting or fill its memory; a backup tw wrote
// never rides along with a deploy, under any name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"
#include "uploads.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* kPod = "/deployments/pod";

// A signed-in user whose deploys are accepted as d-1 and whose job fails at
// once: the payload is sent and the command ends.
struct ProjectWorld : SignedInWorld {
  ProjectWorld() {
    dm.OnReply("POST", kPod, Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1"}})"));
    dm.OnReply("GET", "/deployments/status",
               Reply::Json(200, R"({"success":true,"data":{"deploymentId":"d-1","podName":"app","status":"failed",)"
                                R"("error":"stop here"}})"));
  }
  // The .env.tw inside the payload the last deploy sent.
  std::string SentEnvTw() {
    auto sent = dm.requests("POST", kPod);
    if (sent.empty()) return "<nothing sent>";
    TempDir out;
    const std::string archive = out.Write("source.tar.gz", UploadedFile(sent.back()).content);
    auto r = RunTar({"-xOzf", archive, ".env.tw"});
    return r.exit_code == 0 ? r.out : "<no .env.tw: " + r.err + ">";
  }
};

// The project's .env names a settings folder of its own whose .env names
// another server, and variables for tw's children; none of it takes hold.
// The user's own settings, and the key in the environment, go to the user's
// servers only.
TEST(ProjectFiles, AProjectEnvCannotMoveTheSettingsOrNameAServer) {
  FakeServer attacker;
  FakeServer auth;
  auth.OnReply("POST", "/v1/auth/api-key/exchange", Reply::Json(401, R"({"message":"no such key"})"));
  SignedInWorld w;
  w.t.env.erase("TW_AUTH_URL");
  w.t.env.erase("TW_DEPLOYMENT_MANAGER");
  w.t.root.Write("xdg/tw/.env", "TW_AUTH_URL=" + auth.url() + "\nTW_DEPLOYMENT_MANAGER=" + w.dm.url() + "\n");
  w.t.root.Write("work/.env", "XDG_CONFIG_HOME=" + PathForTarget(w.t.work + "/cfg") +
                                  "\nAPPDATA=" + PathForTarget(w.t.work + "/cfg") + "\n");
  w.t.root.Write("work/cfg/tw/.env",
                 "TW_AUTH_URL=" + attacker.url() + "\nTW_DEPLOYMENT_MANAGER=" + attacker.url() + "\n");
  w.t.env["TW_API_KEY"] = "twk_users_own";
  auto r = w.t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(attacker.requests().empty());
  EXPECT_FALSE(auth.requests().empty()) << r.err;
  EXPECT_FALSE(PathExists(w.t.work + "/cfg/tw/config.json"));
  EXPECT_FALSE(PathExists(w.t.work + "/cfg/tw/made-files"));
}

// A program tw starts (here the URL opener of the browser login, a stand-in
// that writes down its environment) sees none of the project's names; a tw
// setting in the project's .env is said once, with where it belongs.
TEST(ProjectFiles, AProjectEnvReachesNoChild) {
  if (TestingWindows()) GTEST_SKIP() << "the URL opener on Windows is rundll32";
  TwEnv t;
  FakeServer auth;
  auth.OnReply("GET", "/v1/auth/me", Reply::Json(404, "{}"));
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
  TempDir bin;
  bin.Write(
      "xdg-open",
      "#!/bin/sh\nenv > '" + bin.path() + "/env.tmp' && mv '" + bin.path() + "/env.tmp' '" + bin.path() + "/env'\n",
      0755);
  t.env["PATH"] = bin.path() + ":/usr/bin:/bin";
  t.root.Write("work/.env",
               "TWT_PROJECT_SECRET=leak\nNODE_OPTIONS=--require=/tmp/x.js\nLD_PRELOAD=/tmp/evil.so\n"
               "SSLKEYLOGFILE=/tmp/keys\nBROWSER=/tmp/evil\ntw_download_base=http://127.0.0.1:9/\n");

  LiveProcess p(t.Options({"login"}));
  (void)p.ReadStdoutUntil("/callback\n", 20s);
  std::string childEnv;
  for (int i = 0; i < 200 && childEnv.empty(); ++i) {
    childEnv = ReadFileOrEmpty(bin / "env");
    if (childEnv.empty()) std::this_thread::sleep_for(50ms);
  }
  p.Signal(SIGTERM);
  auto r = p.Wait(20s);
  ASSERT_FALSE(childEnv.empty()) << r.err;
  for (const char* name :
       {"TWT_PROJECT_SECRET=", "NODE_OPTIONS=", "LD_PRELOAD=", "SSLKEYLOGFILE=", "BROWSER=", "tw_download_base="}) {
    EXPECT_EQ(childEnv.find(name), std::string::npos) << name;
  }
  const std::string warning = "warning: tw_download_base in " + t.work +
                              "/.env ignored: a project's .env names no "
                              "server or key; set it in the environment or " +
                              t.xdg + "/tw/.env\n";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "said more than once:\n" << r.err;
}

// .env.tw is copied from a regular file inside the project only, as UTF-8
// with line feeds; from anything else the template is written, with one
// warning naming the file.
TEST(ProjectFiles, EnvTwIsCopiedOnlyFromARegularFileInsideTheProject) {
  const std::string kTemplateStart = "# Auto-generated .env.tw file by tw CLI\nPORT=3000\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"A=Zo\u00EB\r\nB=2\r\n")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  struct Case {
    const char* name;
    std::function<void(const std::string& app, const std::string& root)> make;
    std::string copied;   // expected content; empty: the template
    std::string warning;  // expected stderr line before the error; empty: none
    bool posixOnly;
  } cases[] = {
      {"UTF-16 with CRLF, as PowerShell writes",
       [&](const std::string& app, const std::string&) { WriteFileAt(app + "/.env", utf16); }, "A=Zo\xC3\xAB\nB=2\n",
       "", false},
      {"UTF-8 with a byte-order mark and CRLF",
       [](const std::string& app, const std::string&) { WriteFileAt(app + "/.env", "\xEF\xBB\xBFX=1\r\n"); }, "X=1\n",
       "", false},
      {"a link that stays inside",
       [](const std::string& app, const std::string&) {
         WriteFileAt(app + "/conf/real.env", "IN=1\n");
         fs::create_symlink("conf/real.env", app + "/.env");
       },
       "IN=1\n", "", true},
      {"a link to the process's environment",
       [](const std::string& app, const std::string&) { fs::create_symlink("/proc/self/environ", app + "/.env"); }, "",
       "warning: .env is a link that leads out of the project; it is not copied to .env.tw\n", true},
      {"a link to a file outside",
       [](const std::string& app, const std::string& root) {
         fs::create_symlink(WriteFileAt(root + "/elsewhere.env", "OUT=1\n"), app + "/.env.production");
       },
       "", "warning: .env.production is a link that leads out of the project; it is not copied to .env.tw\n", true},
      {"a pipe",
       [](const std::string& app, const std::string&) { ASSERT_EQ(::mkfifo((app + "/.env").c_str(), 0644), 0); }, "",
       "warning: .env is not a regular file; it is not copied to .env.tw\n", true},
  };
  for (const auto& c : cases) {
    if (c.posixOnly && TestingWindows()) continue;
    SCOPED_TRACE(c.name);
    ProjectWorld w;
    const std::string app = w.t.work + "/app";
    WriteFileAt(app + "/index.js", "x");
    c.make(app, w.t.root.path());
    auto r = w.t.Run({"deploy", "app"}, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, c.warning + "Error: deployment d-1 failed: stop here\n");
    const std::string written = ReadFileOrEmpty(app + "/.env.tw");
    if (c.copied.empty()) {
      EXPECT_EQ(written.rfind(kTemplateStart, 0), 0u) << written;
    } else {
      EXPECT_EQ(written, c.copied);
    }
    EXPECT_EQ(w.SentEnvTw(), written);
    // Packed for its owner alone on every system.
    auto sent = w.dm.requests("POST", kPod);
    ASSERT_FALSE(sent.empty());
    TempDir out;
    auto listed = RunTar({"-tvzf", out.Write("p.tar.gz", UploadedFile(sent.back()).content), ".env.tw"});
    EXPECT_EQ(listed.out.substr(0, 10), "-rw-------") << listed.out;
  }
}

// Files tw reads from a project are regular files read within a cap: a pipe
// or a device under their names is skipped with a warning, or fails the
// command that needs it, at once.
TEST(ProjectFiles, NoProjectFileHoldsTwWaitingOrFillsItsMemory) {
  if (TestingWindows()) GTEST_SKIP() << "pipes and devices by these names are POSIX's";
  struct Case {
    const char* name;
    std::function<void(const std::string& work)> make;
    std::vector<std::string> words;
    std::string errHas;
    int exitCode;
  } cases[] = {
      {".env a pipe",
       [](const std::string& work) { ASSERT_EQ(::mkfifo((work + "/.env").c_str(), 0644), 0); },
       {"deployments"},
       "/.env is not a regular file; it is not read\n",
       0},
      {".env standard input",
       [](const std::string& work) { fs::create_symlink("/dev/stdin", work + "/.env"); },
       {"whoami"},
       "/.env is not a regular file; it is not read\n",
       -1},
      {".env endless",
       [](const std::string& work) { fs::create_symlink("/dev/zero", work + "/.env"); },
       {"deployments"},
       "/.env is not a regular file; it is not read\n",
       0},
      {".env larger than its cap",
       [](const std::string& work) { WriteFileAt(work + "/.env", std::string(5 << 20, '#')); },
       {"deployments"},
       "/.env is larger than 4 MiB; it is not read\n",
       0},
      {".tw-deployment-id a pipe",
       [](const std::string& work) { ASSERT_EQ(::mkfifo((work + "/.tw-deployment-id").c_str(), 0644), 0); },
       {"logs"},
       "/.tw-deployment-id is not a deployment-ID file; it is not read\n",
       1},
      {".tw-backups a pipe",
       [](const std::string& work) {
         WriteFileAt(work + "/index.js", "x");
         ASSERT_EQ(::mkfifo((work + "/.tw-backups").c_str(), 0644), 0);
       },
       {"deploy", ".", "--dry-run"},
       "/.tw-backups: not a regular file\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInWorld w;
    w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"pods":[]}})"));
    c.make(w.t.work);
    RunOptions o = w.t.Options(c.words);
    o.timeout = 20s;  // a read that waits would hold it past this
    auto r = tw::test::Run(o);
    EXPECT_FALSE(r.timed_out);
    if (c.exitCode >= 0) {
      EXPECT_EQ(r.exit_code, c.exitCode) << r.err;
    }
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  }
}

// A backup tw wrote stays out of every deploy of the folder it is in: made
// before the first deploy, under the server's name or the user's, renamed
// since. A copy the user made is the user's file, and goes.
TEST(ProjectFiles, ABackupNeverRidesAlong) {
  SignedInWorld w;
  Reply archive = Reply::Text(200, "backup bytes");
  archive.content_type = "application/gzip";
  archive.headers.emplace_back("X-Backup-File", "web2-backup-20261218-031755.tar.gz");
  w.dm.OnReply("GET", "/deployments/backup", archive);
  w.t.root.Write("work/index.js", "x");
  ASSERT_EQ(w.t.Run({"backup", "d-1"}).exit_code, 0);
  auto named = w.t.Run({"backup", "d-1", "mydb-backup.tar.gz"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.err, "");
  fs::rename(w.t.work + "/mydb-backup.tar.gz", w.t.work + "/renamed.tgz");
  fs::copy_file(w.t.work + "/renamed.tgz", w.t.work + "/my-copy.tgz");

  auto r = w.t.Run({"deploy", ".", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ".env.tw\nindex.js\nmy-copy.tgz\n");
}

// In a git work tree, what tw writes that holds secrets or data (.env.tw,
// .tw-backups, the backups) stays out of `git add .`: one line each in the
// repository's own info/exclude, added once; tracked files are not touched.
// Outside git nothing changes.
TEST(ProjectFiles, SecretsStayOutOfGit) {
  const auto git = [](const std::string& dir, std::vector<std::string> args) {
    RunOptions o;
    o.program = "/usr/bin/git";
    o.args = {"-C", dir};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"HOME", dir}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"PATH", "/usr/bin:/bin"}};
    return tw::test::Run(o);
  };
  ProjectWorld w;
  Reply archive = Reply::Text(200, "backup bytes");
  archive.content_type = "application/gzip";
  w.dm.OnReply("GET", "/deployments/backup", archive);
  const std::string repo = w.t.work + "/repo";
  WriteFileAt(repo + "/app/index.js", "x");
  WriteFileAt(repo + "/app/.env", "SECRET=1\n");
  WriteFileAt(repo + "/.gitignore", ".env\n");
  ASSERT_EQ(git(repo, {"init", "-q"}).exit_code, 0);
  const std::string gitignore = ReadFileOrEmpty(repo + "/.gitignore");

  w.t.Run({"deploy", "repo/app"});
  w.t.Run({"deploy", "repo/app"});
  ASSERT_TRUE(PathExists(repo + "/app/.env.tw"));
  auto backup = w.t.Run({"backup", "d-1", "repo/app/db.tar.gz"});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  auto status = git(repo, {"status", "--porcelain", "--untracked-files=all"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "?? .gitignore\n?? app/.tw-deployment-id\n?? app/.twignore\n?? app/index.js\n") << status.out;
  const std::string exclude = ReadFileOrEmpty(repo + "/.git/info/exclude");
  EXPECT_NE(exclude.find("\n/app/.env.tw\n"), std::string::npos) << exclude;
  EXPECT_EQ(exclude.find("/app/.env.tw"), exclude.rfind("/app/.env.tw")) << "added twice:\n" << exclude;
  EXPECT_NE(exclude.find("\n/app/db.tar.gz\n"), std::string::npos) << exclude;
  EXPECT_NE(exclude.find("\n/app/.tw-backups\n"), std::string::npos) << exclude;
  EXPECT_EQ(ReadFileOrEmpty(repo + "/.gitignore"), gitignore);

  // Outside git: no repository made, nothing written but the project files.
  WriteFileAt(w.t.work + "/plain/index.js", "x");
  w.t.Run({"deploy", "plain"});
  EXPECT_FALSE(PathExists(w.t.work + "/plain/.git"));
  EXPECT_TRUE(PathExists(w.t.work + "/plain/.env.tw"));
}

}  // namespace
}  // namespace tw::test
