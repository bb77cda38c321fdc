// Help words and unknown flags across the commands that change something:
// a help word only prints the usage, a mistyped flag stops the command, and
// in both cases nothing is sent and nothing changes on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using Words = std::vector<std::string>;

// An auth server of its own, a base class so that it is up before the
// signed-in world that takes its address.
struct AuthServer {
  FakeServer auth;
};

// A signed-in user inside a project directory that names deployment d-1, so
// that a command which wrongly acts has something to act on.
struct ProjectWorld : AuthServer, SignedInWorld {
  ProjectWorld()
      : SignedInWorld({.session = R"({"access_token":"tok-1","refresh_token":"r-1"})", .auth_url = auth.url()}) {
    t.root.Write("work/.tw-deployment-id", "d-1\n");
    t.root.Write("work/index.js", "console.log(1)\n");
    t.root.Write("work/a.txt", "local file\n");
  }
  size_t Sent() const { return dm.requests().size() + auth.requests().size(); }
  bool Untouched() const {
    return PathExists(t.SessionFile()) && !PathExists(t.work + "/.twignore") && !PathExists(t.work + "/.env.tw") &&
           !PathExists(t.home + "/.bash_completion.d") && !PathExists(t.home + "/.zsh");
  }
};

TEST(Words, AHelpWordOnlyPrintsTheUsage) {
  const std::vector<Words> cases = {
      {"stop", "--help"},
      {"start", "-h"},
      {"restart", "d-2", "--help"},
      {"pod", "stop", "--help"},
      {"rm", "--help"},
      {"delete", "d-1", "-a", "-h"},
      {"logout", "--help"},
      {"self-update", "--help"},
      {"fs", "ls", "--help"},
      {"fs", "cp", "a.txt", "d-1:/tmp", "--help"},
      {"fs", "rm", "d-1:/tmp/x", "-r", "-h"},
      {"domains", "d-1", "add", "x.example", "--help"},
      {"domains", "d-1", "set", "x.example", "--port=80", "-h"},
      {"domains", "d-1", "rm", "x.example", "--help"},
      {"deploy", ".", "--private", "--help"},
      {"update", "--help"},
      {"deployments", "attach", "db", "postgres", "d-1", "--help"},
      {"domains", "d-1", "-h"},
      {"completion", "install", "bash", "--help"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    ProjectWorld w;
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Usage", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.Sent(), 0u);
    EXPECT_TRUE(w.Untouched());
  }
}

TEST(Words, AnUnknownFlagChangesNothing) {
  struct Case {
    Words words;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"rm", "--dry-run"}, "unknown flag --dry-run"},
      {{"pod", "rm", "d-1", "--purge"}, "unknown flag --purge"},
      {{"stop", "--now"}, "unknown flag --now"},
      {{"pod", "restart", "d-1", "-x"}, "unknown flag -x"},
      {{"deploy", "--dryrun"}, "unknown flag --dryrun"},
      {{"deploy", ".", "--prvate"}, "unknown flag --prvate"},
      {{"deploy", ".", "--port"}, "flag --port needs a value"},
      {{"update", "--force"}, "unknown flag --force"},
      {{"update", "d-1", "-t"}, "flag -t needs a value"},
      {{"fs", "cp", "a.txt", "d-1:/tmp", "-z"}, "unknown flag -z"},
      {{"fs", "rm", "d-1:/tmp/x", "--all"}, "unknown flag --all"},
      {{"domains", "d-1", "add", "x.example", "--bogus"}, "unknown flag --bogus"},
      {{"logout", "--all"}, "unknown flag --all"},
      {{"self-update", "--force"}, "unknown flag --force"},
      {{"deployments", "attach", "db", "postgres", "d-1", "--yes"}, "unknown flag --yes"},
      {{"completion", "install", "--system"}, "unknown flag --system"},
      {{"completion", "zsh", "--no-descriptions"}, "unknown flag --no-descriptions"},
      // The read commands and login too: a mistyped flag would otherwise
      // seem to have worked ("--folow" printing the logs once).
      {{"logs", "d-1", "--folow"}, "unknown flag --folow"},
      {{"whoami", "--bogus"}, "unknown flag --bogus"},
      {{"my", "pod", "--wide"}, "unknown flag --wide"},
      {{"deployments", "--all"}, "unknown flag --all"},
      {{"pod", "ls", "-a"}, "unknown flag -a"},
      {{"fs", "ls", "d-1:/", "--long"}, "unknown flag --long"},
      {{"domains", "d-1", "--wide"}, "unknown flag --wide"},
      {{"domains", "d-1", "add", "x.example", "--json"}, "unknown flag --json"},
      {{"backup", "d-1", "--full"}, "unknown flag --full"},
      {{"login", "--tokn=abc"}, "unknown flag --tokn=abc"},
      {{"login", "--email", "a@b.example"}, "flag --email needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    ProjectWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(w.Sent(), 0u);
    EXPECT_TRUE(w.Untouched());
  }
}

TEST(Words, AnEmptyIDIsAnErrorNotTheFoldersDeployment) {
  struct Case {
    Words words;
    std::string err;
  };
  // `tw rm "$ID"` with ID unset: the word is there, and empty.
  const std::vector<Case> cases = {
      {{"rm", ""}, "empty deployment ID"},
      {{"delete", "  ", "-y"}, "empty deployment ID"},
      {{"pod", "rm", "", "-a"}, "empty deployment ID"},
      {{"restart", ""}, "empty deployment ID"},
      {{"pod", "stop", ""}, "empty deployment ID"},
      {{"start", ""}, "empty deployment ID"},
      {{"logs", "", "-f"}, "empty pod ID"},
      {{"backup", ""}, "empty deployment ID"},
      {{"backup", "", "out.tar.gz"}, "empty deployment ID"},
      {{"update", ""}, "empty deployment ID"},
      {{"update", "", "--port=80"}, "empty deployment ID"},
      {{"domains", ""}, "empty deployment ID"},
      {{"domains", " ", "add", "x.example"}, "empty deployment ID"},
      {{"deployments", "attach", "db", "postgres", ""}, "empty deployment ID"},
      {{"fs", "ls", ""}, "empty pod ID"},
      {{"fs", "ls", ":/etc"}, "empty pod ID"},
      {{"fs", "cp", "a.txt", ":/tmp"}, "empty pod ID"},
      {{"fs", "cp", ":/tmp/x", "out"}, "empty pod ID"},
      {{"fs", "rm", ":/tmp/x"}, "empty pod ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    ProjectWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(w.Sent(), 0u);
    EXPECT_TRUE(w.Untouched());
  }
}

TEST(Words, DeployTakesGitSecretsFromTheNextWord) {
  ProjectWorld w;
  w.dm.OnReply("POST", "/deployments/pod", Reply::Json(500, R"({"message":"stop here"})"));
  auto r = w.t.Run({"deploy", "https://git.example/team/app.git", "--type", "private", "--token", "ghp_secret",
                    "--key", "no-such-key-file"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("ghp_secret"), std::string::npos);
  auto sent = w.dm.requests("POST", "/deployments/pod");
  ASSERT_EQ(sent.size(), 1u);
  auto body = base::ParseJson(sent[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(base::JsonString(*body, "pod_name"), "app");
  EXPECT_EQ(base::JsonString(*body, "access_token"), "ghp_secret");
  EXPECT_EQ(base::JsonString(*body, "git_type"), "private");
  EXPECT_EQ(base::JsonString(*body, "deploy_key"), "no-such-key-file");
  EXPECT_EQ(base::JsonString(*body, "deployment_type"), "git_private");
}

}  // namespace
}  // namespace tw::test
