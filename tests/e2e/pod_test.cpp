// The pod command and removal through the real binary: dispatch, the removal
// query as the server receives it, the ID fallback and the two reports.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "signed_in.h"
#include "terminal.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// Runs the real tw binary against a fake deployment manager and compares the exit code, the output
// and the requests the server recorded. PodWorld signs a user in and makes a removal succeed by
// default. A test that needs another answer sets its own reply on the same path before it starts
// the binary. The server's request log grows over all runs in one world, so tests that count
// requests either build a world per case or rely on the earlier runs having sent none.
const std::string kPodUsage =
    "Usage:\n"
    "  tw pod ls                            List pods\n"
    "  tw pod rm <ID> [-a|--all] [-v]       Remove pod (and attached services with -a/--cascade)\n"
    "  tw pod start|stop|restart <ID>       Manage pod container lifecycle\n"
    "Flags:\n"
    "  --json                               ls: the list as JSON\n"
    "  -v, --volumes                        rm: the pod's volumes too\n"
    "  -y, --yes                            rm: no question first (also -f, --force)\n";

// A signed-in user and a deployment manager that removes nothing when asked
// to remove a pod.
struct PodWorld : SignedInWorld {
  // A count of 0 leads to the short report, which names the ID as it was typed, so tests about the
  // query need no pod details in the reply.
  PodWorld() {
    dm.OnReply("DELETE", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"deletedCount":0}})"));
  }
};

// The one ID goes out under four keys, and cascade and volumes are sent even when false. The whole
// query is compared, so an extra or missing parameter fails. A second ID ("abc def") is dropped,
// and -f adds nothing to the query. In "my app&x" the space becomes + and the ampersand %26, since
// a bare & would end the value.
TEST(PodRemove, WordsBecomeTheQuery) {
  struct Case {
    std::vector<std::string> words;
    std::string query;
  } cases[] = {
      {{"rm", "abc", "-a", "-v"}, "cascade=true&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=true"},
      {{"rm", "--volumes", "abc"}, "cascade=false&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=true"},
      {{"delete", "abc", "def"}, "cascade=false&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=false"},
      {{"del", "--cascade", "-f", "--force", "abc"},
       "cascade=true&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=false"},
      {{"pod", "rm", "abc", "--all"}, "cascade=true&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=false"},
      {{"pod", "remove", "abc"}, "cascade=false&deploymentId=abc&id=abc&name=abc&pod_id=abc&volumes=false"},
      {{"pod", "del", "my app&x"},
       "cascade=false&deploymentId=my+app%26x&id=my+app%26x&name=my+app%26x&pod_id=my+app%26x&volumes=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    PodWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto reqs = w.dm.requests();
    // This counts requests of any method, so a lookup sent before the removal would fail here too.
    // It must stop the test, because the lines below index the first entry.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].path, "/deployments/pod");
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  }
}

// The three runs share one world and their order matters: the first two must send nothing, and the
// second must find no ID file.
TEST(PodRemove, HelpAndIDFallback) {
  PodWorld w;
  // The help flag wins even though a valid ID and another flag come before it.
  auto r = w.t.Run({"rm", "abc", "-a", "-h"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPodUsage);

  r = w.t.Run({"rm", "-v"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: pod ID or deployment ID is required (usage: tw rm <ID> [-a] [-v])\n");
  EXPECT_TRUE(w.dm.requests().empty());

  // Written only now, because the run above expects the error for a missing ID. The line feed at
  // the end of the file is not part of the ID: the query carries plain dep-7.
  w.t.root.Write("work/.tw-deployment-id", "dep-7\n");
  r = w.t.Run({"rm"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pod 'dep-7' deleted successfully.\n");
  auto reqs = w.dm.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "cascade=false&deploymentId=dep-7&id=dep-7&name=dep-7&pod_id=dep-7&volumes=false");
}

// The count picks the report. A number above 0 gives one line per listed pod, plus the network
// line if that was deleted; with count 1 and an empty pod list, only the network line is left. A
// count of 0, the string "2" or a body that is not JSON gives the short line with the typed ID,
// whatever else the reply lists.
TEST(PodRemove, ShortOrDetailedReport) {
  struct Case {
    const char* name;
    std::string body;
    std::string out;
  } cases[] = {
      {"two pods and the network",
       R"({"success":true,"message":"ok","data":{"targetId":"abc","deletedCount":2,"deletedPods":[)"
       R"({"podId":"p-1","podName":"web","type":"app","domainsRemoved":["a.example"],"volumeDeleted":true},)"
       R"({"podId":"p-2","podName":"db","type":"db"}],"networkDeleted":true}})",
       "Pod 'web' (p-1) deleted successfully.\nPod 'db' (p-2) deleted successfully.\nIsolated bridge network "
       "pruned.\n"},
      {"count 0 ignores the rest",
       R"({"data":{"deletedCount":0,"deletedPods":[{"podId":"p-1","podName":"web"}],"networkDeleted":true}})",
       "Pod 'abc' deleted successfully.\n"},
      {"no JSON", "deleted", "Pod 'abc' deleted successfully.\n"},
      {"empty body", "", "Pod 'abc' deleted successfully.\n"},
      {"mistyped count", R"({"data":{"deletedCount":"2","deletedPods":[{"podId":"p-1","podName":"web"}]}})",
       "Pod 'abc' deleted successfully.\n"},
      {"count without pods", R"({"data":{"deletedCount":1,"deletedPods":[],"networkDeleted":true}})",
       "Isolated bridge network pruned.\n"},
      {"one pod, network kept", R"({"data":{"deletedCount":1,"deletedPods":[{"podId":"p-1","podName":"web"}]}})",
       "Pod 'web' (p-1) deleted successfully.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PodWorld w;
    w.dm.OnReply("DELETE", "/deployments/pod", Reply::Json(200, c.body));
    auto r = w.t.Run({"rm", "abc"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Only y or yes is consent, in any case and with blanks around it: " YES " deletes, while "yep", a
// bare Enter and the end of input do not. With -y or --yes no question appears.
TEST(PodRemove, AtATerminalItAsksFirst) {
  if (TestingWindows()) GTEST_SKIP() << "a pseudo-terminal is a POSIX test";
  struct Case {
    std::vector<std::string> words;
    std::string keys;
    std::string question;  // empty: none asked
    bool deleted;
  } cases[] = {
      {{"rm", "d-1"}, "y\n", "Delete deployment d-1 (web)? [y/N] ", true},
      {{"delete", "d-1", "-a", "-v"},
       " YES \n",
       "Delete deployment d-1 (web) and its attached services, volumes included? [y/N] ",
       true},
      {{"pod", "rm", "d-2"}, "yes\n", "Delete deployment d-2? [y/N] ", true},
      {{"rm", "d-1"}, "n\n", "Delete deployment d-1 (web)? [y/N] ", false},
      {{"rm", "d-1"}, "\n", "Delete deployment d-1 (web)? [y/N] ", false},
      {{"rm", "d-1"}, "yep\n", "Delete deployment d-1 (web)? [y/N] ", false},
      {{"rm", "d-1"}, "\x04", "Delete deployment d-1 (web)? [y/N] ", false},  // the end of the input
      {{"rm", "d-1", "-y"}, "", "", true},
      {{"pod", "rm", "--yes", "d-1"}, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + " " + c.keys);
    PodWorld w;
    // Only d-1 is in this list, so its question shows the name web in brackets, while the one for
    // d-2 shows the bare ID and can still be confirmed.
    w.dm.OnReply("GET", "/deployments/pod",
                 Reply::Json(200, R"({"data":{"pods":[{"deploymentId":"d-1","podName":"web"}]}})"));
    std::vector<std::string> args = c.words;
    const std::string shown = RunOnTerminal(w.t.binary, args, w.t.env, w.t.work, c.keys);
    EXPECT_EQ(shown.find("killed"), std::string::npos) << shown;
    if (c.question.empty()) {
      EXPECT_EQ(shown.find("[y/N]"), std::string::npos) << shown;
    } else {
      EXPECT_NE(shown.find(c.question), std::string::npos) << shown;
    }
    EXPECT_EQ(w.dm.requests("DELETE", "/deployments/pod").size(), c.deleted ? 1u : 0u) << shown;
    if (c.deleted) {
      EXPECT_NE(shown.find("deleted successfully."), std::string::npos) << shown;
    } else {
      // The terminal turns the line feed into \r\n, so the text is matched with both.
      EXPECT_NE(shown.find("Error: not deleted: the question was not answered yes\r\n"), std::string::npos) << shown;
    }
  }
}

// The blanks and line feed around the server's text are trimmed, so the error stays on one line.
TEST(PodRemove, FailedReply) {
  PodWorld w;
  w.dm.OnReply("DELETE", "/deployments/pod", Reply::Text(404, "  no such pod \n"));
  auto r = w.t.Run({"delete", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: delete failed (HTTP 404): no such pod\n");
}

TEST(PodCommand, Dispatch) {
  PodWorld w;
  for (const char* help : {"-h", "help", "--help"}) {
    // The word after the help word is ignored.
    auto r = w.t.Run({"pod", help, "x"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kPodUsage);
    EXPECT_EQ(r.err, "");
  }
  // Subcommands are case-sensitive, so LS is unknown although ls works. The usage goes to standard
  // output and the error to standard error.
  auto r = w.t.Run({"pod", "LS"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kPodUsage);
  EXPECT_EQ(r.err, "Error: unknown pod subcommand \"LS\"\n");
  EXPECT_TRUE(w.dm.requests().empty());

  // No words, ls and list show the deployments table.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"pods":[],"count":0}})"));
  // The first element spells out its type because the loop cannot deduce one from nested braces
  // alone.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"pod"}, {"pod", "ls"}, {"pod", "list", "extra"}}) {
    r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "No deployments found.\n");
  }
  // One request for each of the three runs; the check above showed that the earlier runs sent
  // none.
  EXPECT_EQ(w.dm.requests("GET", "/deployments/pod").size(), 3u);
}

}  // namespace
}  // namespace tw::test
