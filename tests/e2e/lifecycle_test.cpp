// start, stop and restart through the real binary, both as front-end words
// and under `pod`.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// A signed-in user and a deployment manager that accepts every start, stop
// and restart.
struct PodWorld : SignedInWorld {
  // These replies are defaults. A test may register another reply for the same path afterwards and
  // the later one is used, as the failed restart below does.
  PodWorld() {
    for (const char* action : {"start", "stop", "restart"}) {
      dm.OnReply("POST", std::string("/deployments/") + action, Reply::Json(200, R"({"success":true})"));
    }
  }
};

// The ID is form-encoded in the query, so "my app" is sent as my+app and "a&b=c?d" as
// a%26b%3Dc%3Fd, while the message shows it as typed. In the row with two IDs just the first is
// acted on: "def" appears in neither the request nor the output.
TEST(Lifecycle, ActionsSendOnePostWithTheEncodedID) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::string query;
    std::string out;
  } cases[] = {
      {{"start", "abc"}, "/deployments/start", "id=abc", "Pod 'abc' start action completed.\n"},
      {{"stop", "abc"}, "/deployments/stop", "id=abc", "Pod 'abc' stop action completed.\n"},
      {{"pod", "stop", "abc"}, "/deployments/stop", "id=abc", "Pod 'abc' stop action completed.\n"},
      {{"restart", "abc", "def"}, "/deployments/restart", "id=abc", "Pod 'abc' restart action completed.\n"},
      {{"pod", "restart", "my app"}, "/deployments/restart", "id=my+app", "Pod 'my app' restart action completed.\n"},
      {{"start", "a&b=c?d"}, "/deployments/start", "id=a%26b%3Dc%3Fd", "Pod 'a&b=c?d' start action completed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    PodWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto reqs = w.dm.requests();
    // This has to stop the test on a wrong count, because the lines below index the first request.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].query, c.query);
    // The ID travels in the query alone, and the POST has an empty body.
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  }
}

// The order of the runs matters: `stop` without an ID is first run with no project file and must
// fail, then the file is written and the same words must succeed.
TEST(Lifecycle, HelpWordPrintsUsageAndTheProjectFileNamesThePod) {
  PodWorld w;
  auto r = w.t.Run({"stop"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: usage: tw stop <PodID|DeploymentID>\n");
  EXPECT_TRUE(w.dm.requests().empty());

  // The newline is not part of the ID: the last request must end in id=dep-7.
  w.t.root.Write("work/.tw-deployment-id", "dep-7\n");
  // A help word never acts, even where the project file names a pod.
  for (const char* help : {"-h", "--help"}) {
    r = w.t.Run({"stop", help});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Usage: tw stop <PodID|DeploymentID>\n");
  }
  // The request log covers all runs so far, so the single request found at the end can come only
  // from the last `stop`.
  EXPECT_TRUE(w.dm.requests().empty());
  r = w.t.Run({"stop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pod 'dep-7' stop action completed.\n");
  auto reqs = w.dm.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/deployments/stop?id=dep-7");
}

TEST(Lifecycle, FailedReplyAndUnreachableService) {
  PodWorld w;
  // This replaces the success that PodWorld registered. The blanks and the newline around the body
  // must be gone from the error line.
  w.dm.OnReply("POST", "/deployments/restart", Reply::Text(409, " pod is busy \n"));
  auto r = w.t.Run({"restart", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: restart failed (HTTP 409): pod is busy\n");

  TwEnv unreachable;
  r = unreachable.Run({"start", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the prefix is compared; the rest of the line is left open.
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
}

TEST(Lifecycle, ServersGivenWithDmAreTheOnlyOnesTried) {
  // The environment names a live server; the user names another, down.
  PodWorld w;
  // A second live server, unknown to the environment. It can be reached only when --dm names it.
  FakeServer staging;
  staging.OnReply("POST", "/deployments/restart", Reply::Json(200, R"({"success":true})"));
  // The one server named here refuses connections, so the command must fail although the
  // environment's server would have accepted the restart.
  auto r = w.t.Run({"--dm", "http://127.0.0.1:9", "restart", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(w.dm.requests().empty()) << "acted on a server the user did not name";

  // The list is tried from left to right: the closed port fails and staging takes the restart.
  // This also covers the --dm=value form.
  r = w.t.Run({"--dm=http://127.0.0.1:9," + staging.url(), "restart", "abc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pod 'abc' restart action completed.\n");
  EXPECT_EQ(staging.requests().size(), 1u);
  EXPECT_TRUE(w.dm.requests().empty());
}

TEST(Lifecycle, EachFailoverIsSaidAtATerminalOnly) {
  if (!PathExists("/usr/bin/script")) GTEST_SKIP() << "script not installed";
  PodWorld w;
  FakeServer gateway;
  gateway.OnReply("POST", "/deployments/restart", Reply::Text(502, "bad gateway"));
  // Two failovers come before the success: the first address refuses the connection, the second
  // answers 502, the third accepts.
  const std::string urls = "http://127.0.0.1:9," + gateway.url() + "," + w.dm.url();

  // Standard error on a pseudo-terminal (through script), standard output in a file.
  RunOptions o = w.t.Options({});
  // The redirection is inside the command that script runs, so just standard output goes to the
  // file and standard error stays on the terminal. The quotes keep the shell from splitting the
  // path and the URL list.
  std::string line = "'" + w.t.binary + "' --dm '" + urls + "' restart abc > stdout.txt";
  o.program = "/usr/bin/script";
  // -q drops script's own start and end messages, -e passes on the exit code of the command, and
  // /dev/null takes the typescript.
  o.args = {"-q", "-e", "-c", line, "/dev/null"};
  // The name is qualified because testing::Test has a member called Run, which an unqualified call
  // would find first.
  auto tty = tw::test::Run(o);
  EXPECT_EQ(tty.exit_code, 0) << tty.out;
  // The reason in parentheses is left open here, since it is the transport's text. The lines end
  // in \r\n because the terminal turns each newline into both characters.
  EXPECT_NE(tty.out.find("http://127.0.0.1:9 failed ("), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("); trying " + gateway.url() + "\r\n"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(gateway.url() + " failed (HTTP 502); trying " + w.dm.url() + "\r\n"), std::string::npos)
      << tty.out;
  EXPECT_EQ(ReadFileOrEmpty(w.t.work + "/stdout.txt"), "Pod 'abc' restart action completed.\n");

  // Piped, standard error says nothing of it.
  auto piped = w.t.Run({"--dm", urls, "restart", "abc"});
  EXPECT_EQ(piped.exit_code, 0);
  // The same three addresses were given, so the same two failovers took place without a word.
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace tw::test
