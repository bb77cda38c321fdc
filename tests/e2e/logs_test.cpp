// The logs command through the real binary: word reading as the query the
// server receives, the project-file fallback, streamed pass-through and the
// error texts.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <thread>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// Help and a missing pod ID both print this text to stdout; they differ in exit code and in what
// stderr holds.
const std::string kUsage = "Usage: tw log <PodID> [-f|--follow] [-n|--tail=<lines>] [-t|--timestamps]\n";

// The query is compared as a whole string, so the order of its parameters counts, as does the ID
// appearing as both id and pod_id. A tail that is not a number, such as "x", "5=6" or nothing
// after the equals sign, becomes 0 and not the default of 100. Numbers too large for 64 bits stop
// at the nearest limit, and a negative tail is passed on. A second plain word is ignored.
TEST(Logs, WordsBecomeTheQuery) {
  struct Case {
    std::vector<std::string> words;
    std::string query;
  } cases[] = {
      {{"abc", "-n", "20", "-f"}, "follow=true&id=abc&pod_id=abc&tail=20&timestamps=false"},
      {{"--tail=50", "abc"}, "follow=false&id=abc&pod_id=abc&tail=50&timestamps=false"},
      {{"-n=50", "abc"}, "follow=false&id=abc&pod_id=abc&tail=50&timestamps=false"},
      {{"abc", "-n", "50"}, "follow=false&id=abc&pod_id=abc&tail=50&timestamps=false"},
      {{"abc", "--tail", "50"}, "follow=false&id=abc&pod_id=abc&tail=50&timestamps=false"},
      {{"abc", "--tail=5=6"}, "follow=false&id=abc&pod_id=abc&tail=0&timestamps=false"},
      {{"abc", "-n", "x"}, "follow=false&id=abc&pod_id=abc&tail=0&timestamps=false"},
      {{"abc", "--tail="}, "follow=false&id=abc&pod_id=abc&tail=0&timestamps=false"},
      // -n as the last word has no number to take: the default stays.
      {{"abc", "-n"}, "follow=false&id=abc&pod_id=abc&tail=100&timestamps=false"},
      // The word after -n is consumed even when it looks like a pod ID.
      {{"-n", "abc", "def"}, "follow=false&id=def&pod_id=def&tail=0&timestamps=false"},
      {{"abc", "def", "--timestamps"}, "follow=false&id=abc&pod_id=abc&tail=100&timestamps=true"},
      {{"my pod&x=1", "--follow", "-t", "--tail=-5"},
       "follow=true&id=my+pod%26x%3D1&pod_id=my+pod%26x%3D1&tail=-5&timestamps=true"},
      {{"abc", "--tail=+99999999999999999999"},
       "follow=false&id=abc&pod_id=abc&tail=9223372036854775807&timestamps=false"},
      {{"abc", "-n", "-99999999999999999999"},
       "follow=false&id=abc&pod_id=abc&tail=-9223372036854775808&timestamps=false"},
  };
  for (const auto& c : cases) {
    SignedInWorld w;
    w.dm.OnReply("GET", "/deployments/logs", Reply::Text(200, "log line\n"));
    std::vector<std::string> args = {"logs"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = w.t.Run(args);
    // The trace is set after the run and before the first check, so a failure names the words that
    // caused it.
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "log line\n");
    EXPECT_EQ(r.err, "");
    auto reqs = w.dm.requests("GET", "/deployments/logs");
    ASSERT_EQ(reqs.size(), 1u);
    // In the case "my pod&x=1" the space becomes + and the & and = become %26 and %3D, so text
    // inside an ID cannot add a parameter of its own.
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(reqs[0].body, "");
  }
}

TEST(Logs, PodIDFromTheProjectFile) {
  SignedInWorld w;
  // The spaces and newline around the ID must be trimmed, as the expected query holds plain dep-9.
  w.t.root.Write("work/.tw-deployment-id", "  dep-9\n");
  w.dm.OnReply("GET", "/deployments/logs", Reply::Text(200, ""));
  auto r = w.t.Run({"logs"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Taken without a filter, so the count shows that the logs call is the sole request the service
  // received.
  auto reqs = w.dm.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "follow=false&id=dep-9&pod_id=dep-9&tail=100&timestamps=false");
}

TEST(Logs, HelpAndMissingID) {
  SignedInWorld w;
  // With an ID in both the project file and the words, a run that missed the help flag would have
  // a pod to ask for and would show up in the request check at the end.
  w.t.root.Write("work/.tw-deployment-id", "dep-9\n");
  for (const char* help : {"-h", "--help"}) {
    auto r = w.t.Run({"log", "abc", help, "-f"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }

  // A second environment is needed because the first has a project file to fall back on. It points
  // at the same service, so the final check covers these runs together. The 5 belongs to -n and
  // must not be taken for the ID.
  TwEnv bare;
  bare.SetEndpoints("http://127.0.0.1:9", w.dm.url());
  auto r = bare.Run({"log", "-f", "-n", "5"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "Error: pod ID is required (e.g. tw log <PodID>)\n");
  EXPECT_TRUE(w.dm.requests().empty());
}

TEST(Logs, ErrorReplyIsReportedWithItsTrimmedBody) {
  SignedInWorld w;
  // Whitespace is removed at both ends of the body, while the spaces between its words stay.
  w.dm.OnReply("GET", "/deployments/logs", Reply::Text(404, "  pod abc not found \n"));
  auto r = w.t.Run({"log", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: logs failed (HTTP 404): pod abc not found\n");
}

TEST(Logs, UnreachableServiceNamesThePod) {
  TwEnv t;  // every endpoint on a closed port
  auto r = t.Run({"log", "abc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: failed to fetch logs for pod 'abc': ", 0), 0u) << r.err;
}

TEST(Logs, FirstChunkReachesStdoutWhileTheServerIsStillSending) {
  SignedInWorld w;
  auto gate = std::make_shared<Gate>();
  Reply reply = Reply::Text(200, "");
  // Bytes pass unchanged, binary ones and carriage returns included.
  const char raw[] = "building\r\n\x01\xff\0end\n";
  // The length is given explicitly because the text has a zero byte inside; built from the pointer
  // alone, the string would end after 12 bytes instead of 17.
  const std::string first(raw, sizeof raw - 1);
  reply.chunks = {first, "running\n"};
  // The test and the reply share the gate, which holds back the second chunk until Open is called.
  reply.gate = gate;
  w.dm.OnReply("GET", "/deployments/logs", reply);

  LiveProcess p(w.t.Options({"logs", "abc", "-f"}));
  // Reading before the gate opens is the point of the test: output held until the end of the reply
  // would not appear here, and the read would run into its time limit.
  std::string seen = p.ReadStdoutUntil("end\n", std::chrono::seconds(20));
  EXPECT_EQ(seen, first);
  gate->Open();
  RunResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The result holds the complete output, including the part already read above.
  EXPECT_EQ(r.out, first + "running\n");
  EXPECT_EQ(r.err, "");
}

TEST(Logs, CtrlCEndsAFollowAsItEndsAConsoleProgram) {
  SignedInWorld w;
  auto gate = std::make_shared<Gate>();
  Reply reply = Reply::Text(200, "");
  reply.chunks = {"building\n", "never shown\n"};
  reply.gate = gate;
  w.dm.OnReply("GET", "/deployments/logs", reply);

  LiveProcess p(w.t.Options({"logs", "abc", "-f"}));
  // Waiting for the first chunk makes sure the program is in the middle of the stream when the
  // signal arrives.
  EXPECT_EQ(p.ReadStdoutUntil("building\n", std::chrono::seconds(20)), "building\n");
  p.Signal(SIGINT);
  // The wait comes before the gate opens, so the program has to end from the signal and not
  // because the reply finished. Opening it afterwards releases the server.
  RunResult r = p.Wait(std::chrono::seconds(20));
  gate->Open();
  EXPECT_FALSE(r.timed_out);
  // STATUS_CONTROL_C_EXIT on Windows, of which wine passes on the low byte.
  EXPECT_EQ(r.exit_code, TestingWindows() ? 0x3A : 128 + SIGINT);
}

TEST(Logs, BrokenStreamKeepsWhatArrivedAndFails) {
  SignedInWorld w;
  Reply reply = Reply::Text(200, "");
  reply.chunks = {"line 1\n", "line 2\n"};
  // The connection is cut after the chunks instead of the reply being ended properly.
  reply.drop = true;
  w.dm.OnReply("GET", "/deployments/logs", reply);
  auto r = w.t.Run({"logs", "abc", "-f"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "line 1\nline 2\n");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
  // Once output has arrived, the failure must not be worded like the one for a service that could
  // not be reached.
  EXPECT_EQ(r.err.find("failed to fetch logs"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tw::test
