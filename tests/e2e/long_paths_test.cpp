// Folders deeper than the 260 characters an old Windows call takes, with
// letters of several scripts and spaces in their names, for what the deploy
// and copy tests do not cover: the settings directory (session file written,
// read and removed), a backup written there, and a code sync from there
// (from a shorter one on Windows).
#include <gtest/gtest.h>

#include <string>

#include "fake_server.h"
#include "jwt.h"
#include "tw_env.h"

namespace tw::test {
namespace {

TEST(LongPaths, SettingsBackupAndSyncBelowADeepNonASCIIFolder) {
  FakeServer dm;
  TwEnv t;
  t.SetEndpoints("http://127.0.0.1:9", dm.url());
  std::string deep = t.root / "Zo\xC3\xAB \xC3\x9Cnal \xE6\x97\xA5\xE6\x9C\xAC";
  while (deep.size() < 300) deep += "/" + std::string(40, 'l');
  // The settings directory, named as the system under test names paths.
  t.env["XDG_CONFIG_HOME"] = PathForTarget(deep + "/settings");
  const std::string session = deep + "/settings/tw/config.json";

  // The session file is written there (owner-only), and read back.
  const std::string token = MakeJWT(R"({"sub":"S-1","email":"zoe@x"})");
  auto login = t.Run({"login", "--token", token});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "Login successful! Authenticated as zoe@x (Velmora ID: S-1)\n");
  EXPECT_NE(ReadFileOrEmpty(session).find(token), std::string::npos);
  EXPECT_EQ(FileMode(session), ModeAsWritten(0600));

  // A code sync of a project there, with that session's token. (Windows
  // starts no program in a working directory past 260 characters, so there
  // the project sits higher up.)
  t.work = (TestingWindows() ? t.root.path() : deep) + "/caf\xC3\xA9";
  WriteFileAt(t.work + "/.tw-deployment-id", "d-1\n");
  WriteFileAt(t.work + "/r\xC3\xA9sum\xC3\xA9/server.js", "require('http')\n");
  dm.OnReply("POST", "/deployments/sync", Reply::Json(200, R"({"success":true})"));
  auto sync = t.Run({"update"});
  ASSERT_EQ(sync.exit_code, 0) << sync.err;
  auto sent = dm.requests("POST", "/deployments/sync");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + token);
  TempDir out;
  RunOptions tar;
  tar.program = "/usr/bin/tar";
  tar.args = {"-tzf", out.Write("sync.tar.gz", sent[0].body)};
  tar.env = {{"LANG", "C.UTF-8"}};
  auto listed = tw::test::Run(tar);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "r\xC3\xA9sum\xC3\xA9\nr\xC3\xA9sum\xC3\xA9/server.js\n");

  // A backup written beside it.
  Reply backup = Reply::Text(200, "archive bytes");
  backup.content_type = "application/gzip";
  dm.OnReply("GET", "/deployments/backup", backup);
  auto saved = t.Run({"backup", "d-1", PathForTarget(deep + "/sauvegarde-\xC3\xA9.tar.gz")});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(ReadFileOrEmpty(deep + "/sauvegarde-\xC3\xA9.tar.gz"), "archive bytes");

  // Signing out removes the session file.
  auto logout = t.Run({"logout"});
  EXPECT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_FALSE(PathExists(session));
}

}  // namespace
}  // namespace tw::test
