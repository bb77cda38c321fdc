// Help words and unknown flags across the commands that change something:
// a help word only prints the usage, a mistyped flag stops the command, and
// in both cases nothing is sent and nothing changes on disk; and "--", after
// which every word is a plain word.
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
  // Bases are built in the order the struct lists them, whatever this initializer list says, so
  // auth is already listening when auth.url() is read here. With SignedInWorld listed first, url()
  // would be called on a server that does not exist yet.
  ProjectWorld()
      : SignedInWorld({.session = R"({"access_token":"tok-1","refresh_token":"r-1"})", .auth_url = auth.url()}) {
    // This file is what a command falls back on when no ID is given: a bare `rm` or `stop` would
    // resolve to d-1. The other two files give deploy something to pack and the `fs cp a.txt` rows
    // a source that exists.
    t.root.Write("work/.tw-deployment-id", "d-1\n");
    t.root.Write("work/index.js", "console.log(1)\n");
    t.root.Write("work/a.txt", "local file\n");
  }
  // Requests to both fake servers are summed, so a command that only talks to the auth server
  // before it stops is caught too.
  size_t Sent() const { return dm.requests().size() + auth.requests().size(); }
  // Tests existence, not contents: the session file must still be there, which a logout that ran
  // would break, and the files and folders a deploy, an update or a completion install might
  // create must not have appeared.
  bool Untouched() const {
    return PathExists(t.SessionFile()) && !PathExists(t.work + "/.twignore") && !PathExists(t.work + "/.env.tw") &&
           !PathExists(t.home + "/.bash_completion.d") && !PathExists(t.home + "/.zsh");
  }
};

TEST(Words, AHelpWordOnlyPrintsTheUsage) {
  // The help word stands last in these rows, often behind arguments that are complete without it.
  // A command that starts work before it has looked at all its words therefore shows up as a
  // request or a changed file.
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
    // A fresh world per row keeps the request counts and the files of one command out of the
    // checks on the next.
    ProjectWorld w;
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind with position 0 can only match at the very start, so 0 means the output begins with
    // "Usage"; anything else gives npos.
    EXPECT_EQ(r.out.rfind("Usage", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.Sent(), 0u);
    EXPECT_TRUE(w.Untouched());
  }
}

TEST(Words, AnUnknownFlagChangesNothing) {
  struct Case {
    Words words;
    // Only the part that varies; the "Error: " prefix and the line feed are added where it is
    // compared.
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
    // The message belongs on stderr alone, so a script that captures stdout gets nothing from a
    // refused command.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // Holds only if the flags are checked before the first request goes out, not after part of the
    // work is done.
    EXPECT_EQ(w.Sent(), 0u);
    EXPECT_TRUE(w.Untouched());
  }
}

// An empty ID must not be treated like a missing one. A missing ID falls back to the project's
// d-1, so `rm ""` would delete a deployment nobody named. Words of only spaces count as empty,
// confirming flags such as -y do not get past the check, and for the fs commands the part before
// the colon is what counts: ":/etc" has a path but no pod.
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
  // The 500 ends the deploy at its first call, so the test can inspect the request without
  // scripting the replies a full deploy would need.
  w.dm.OnReply("POST", "/deployments/pod", Reply::Json(500, R"({"message":"stop here"})"));
  auto r = w.t.Run({"deploy", "https://git.example/team/app.git", "--type", "private", "--token", "ghp_secret", "--key",
                    "no-such-key-file"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("ghp_secret"), std::string::npos);
  auto sent = w.dm.requests("POST", "/deployments/pod");
  // Must stop the test here, since sent[0] is read next; it also shows that the failed call is not
  // repeated.
  ASSERT_EQ(sent.size(), 1u);
  auto body = base::ParseJson(sent[0].body);
  ASSERT_TRUE(body.ok());
  // No name was given, so it comes from the last part of the URL without its suffix:
  // ".../team/app.git" gives "app".
  EXPECT_EQ(base::JsonString(*body, "pod_name"), "app");
  EXPECT_EQ(base::JsonString(*body, "access_token"), "ghp_secret");
  EXPECT_EQ(base::JsonString(*body, "git_type"), "private");
  // The test creates no file of this name, and the word itself is then sent as the key.
  EXPECT_EQ(base::JsonString(*body, "deploy_key"), "no-such-key-file");
  EXPECT_EQ(base::JsonString(*body, "deployment_type"), "git_private");
}

// "--" ends the options: every word after it is plain, whatever it looks
// like, and the "--" itself is none. A "--" that is a flag's value is that.
TEST(Words, AfterDashDashEveryWordIsPlain) {
  const std::string kPrivate = "No domains: the deployment is private. Add one with: tw domains <id> add [<domain>]\n";
  // The expected line is compared as text, so the parameters must stay in this alphabetical order.
  // The ID appears four times; removal("-v", "true") is what `pod rm -a -- -v` must send, with -a
  // turning cascade on.
  auto removal = [](const std::string& id, const std::string& cascade = "false") {
    return "DELETE /deployments/pod?cascade=" + cascade + "&deploymentId=" + id + "&id=" + id + "&name=" + id +
           "&pod_id=" + id + "&volumes=false";
  };
  // The ID goes in as it appears on the wire, so callers must percent-encode it themselves: "=" as
  // %3D, ":" as %3A and "/" as %2F. A tail of 100 is what a call without -n sends.
  auto logs = [](const std::string& id, const std::string& tail) {
    return "GET /deployments/logs?follow=false&id=" + id + "&pod_id=" + id + "&tail=" + tail + "&timestamps=false";
  };
  // The rest starts at "path=", already encoded. The word is split at its colon: "-p:-f" gives pod
  // -p and path -f, although both halves look like flags.
  auto fsRemoval = [](const std::string& rest) { return "DELETE /deployments/fs/rm?force=false&" + rest; };
  const std::string domainBody = R"({"deploymentId":"d-1","domain":"-shop.test"})";
  struct Case {
    Words words;
    std::string request;  // method, path and query as received
    std::string body;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"rm", "--", "--yes"}, removal("--yes"), "", "Pod '--yes' deleted successfully.\n"},
      {{"pod", "rm", "-a", "--", "-v"}, removal("-v", "true"), "", "Pod '-v' deleted successfully.\n"},
      // A help word after it is a plain word, not a request for help.
      {{"rm", "--", "--help"}, removal("--help"), "", "Pod '--help' deleted successfully.\n"},
      {{"start", "--", "-h"}, "POST /deployments/start?id=-h", "", "Pod '-h' start action completed.\n"},
      {{"stop", "--", "-x"}, "POST /deployments/stop?id=-x", "", "Pod '-x' stop action completed.\n"},
      {{"logs", "--", "-n"}, logs("-n", "100"), "", "log line\n"},
      {{"logs", "-n", "5", "--", "--follow", "-t"}, logs("--follow", "5"), "", "log line\n"},
      // Here "--" is the value of -n (no number: 0), and abc the pod.
      {{"logs", "-n", "--", "abc"}, logs("abc", "0"), "", "log line\n"},
      {{"fs", "rm", "--", "d-1:/-x"}, fsRemoval("path=%2F-x&pod_id=d-1&recursive=false"), "", "Removed d-1:/-x\n"},
      {{"fs", "rm", "-r", "--", "-p:-f"}, fsRemoval("path=-f&pod_id=-p&recursive=true"), "", "Removed -p:-f\n"},
      {{"domains", "d-1", "add", "--", "-shop.test"}, "POST /deployments/domains", domainBody, kPrivate},
      {{"domains", "--", "-d", "rm", "x.test"}, "DELETE /deployments/domains?id=-d&domain=x.test", "", kPrivate},
      // Nor is the global option taken after it.
      {{"rm", "--", "--dm", "http://127.0.0.1:9"}, removal("--dm"), "", "Pod '--dm' deleted successfully.\n"},
      {{"logs", "--", "--server=http://x"}, logs("--server%3Dhttp%3A%2F%2Fx", "100"), "", "log line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    ProjectWorld w;
    // All the replies the table can need are set for each row, so a row holds only its words and
    // what is expected of them.
    w.dm.OnReply("DELETE", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"deletedCount":0}})"));
    w.dm.OnReply("GET", "/deployments/logs", Reply::Text(200, "log line\n"));
    w.dm.OnReply("DELETE", "/deployments/fs/rm", Reply::Json(200, R"({"success":true})"));
    for (const char* action : {"start", "stop"}) {
      w.dm.OnReply("POST", std::string("/deployments/") + action, Reply::Json(200, R"({"success":true})"));
    }
    for (const char* method : {"POST", "DELETE"}) {
      // The empty domain list is what makes the command print the kPrivate text after an add or a
      // removal.
      w.dm.OnReply(method, "/deployments/domains", Reply::Json(200, R"({"success":true,"data":{"domains":[]}})"));
    }
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const auto sent = w.dm.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].target, c.request);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST(Words, AHelpWordAfterDashDashIsNoHelp) {
  // "-h" is the path to remove, and no pod path: the command's own error.
  ProjectWorld w;
  // Taken as a help word, "-h" would give exit code 0 and the usage on stdout. As a plain word it
  // has no colon to separate a pod from a path, so the command fails before sending anything.
  auto r = w.t.Run({"fs", "rm", "--", "-h"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: usage: tw fs rm <PodID>:/path [-r] [-f]\n");
  EXPECT_EQ(w.Sent(), 0u);
}

TEST(Words, TheGlobalOptionBeforeDashDashStillCounts) {
  ProjectWorld w;
  // A second deployment manager, so that where the request arrives tells which address was used:
  // the one given by --dm, not the one of the signed-in world.
  FakeServer other;
  other.OnReply("DELETE", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"deletedCount":0}})"));
  // Both sides of "--" are tried at once: --dm before it must redirect the request, while --server
  // after it is the name of the pod to delete and the address behind it must have no effect.
  auto r = w.t.Run({"rm", "--dm", other.url(), "--", "--server", "http://127.0.0.1:9"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pod '--server' deleted successfully.\n");
  EXPECT_EQ(w.Sent(), 0u);
  const auto sent = other.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query,
            "cascade=false&deploymentId=--server&id=--server&name=--server&pod_id=--server&volumes=false");
}

}  // namespace
}  // namespace tw::test
