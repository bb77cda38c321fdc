// The my command through the real binary: category words, the two tables
// with values longer than their columns, and the error texts.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

const std::string kMyUsage =
    "Usage: tw my <pod|db|dbui>\n"
    "Categories:\n"
    "  pod     List your main application pods\n"
    "  db      List your attached databases & login credentials\n"
    "  dbui    List your attached database management UIs & login credentials\n"
    "Flags:\n"
    "  --json  The list as JSON, as the service sends it\n";

// A valid reply with no pods, used where a test is about the choice of call and title rather than
// the rows.
const char* kEmpty = R"({"success":true,"data":{"velmoraId":"v-1","pods":[],"count":0}})";

// The category word is trimmed and lowercased before it is matched, so " Databases " and "UIS"
// work, and several words lead to the same list. Words after the category are ignored. An empty
// list prints the title and "(none)" without column headings.
TEST(My, CategoryWordsSelectTheListCall) {
  struct Case {
    std::string word, path, title;
  } cases[] = {
      {" Databases ", "/deployments/db", "Attached Databases"},
      {"dbs", "/deployments/db", "Attached Databases"},
      {"UIS", "/deployments/dbui", "Database Management UIs"},
      {"dbui", "/deployments/dbui", "Database Management UIs"},
      {"Deployment", "/deployments/pod", "Application Pods"},
      {"pods", "/deployments/pod", "Application Pods"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    SignedInWorld w;
    w.dm.OnReply("GET", c.path, Reply::Json(200, kEmpty));
    auto r = w.t.Run({"my", c.word, "ignored"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "=== " + c.title + " (0) ===\n  (none)\n");
    EXPECT_EQ(r.err, "");
    // Without a filter this also catches a call to a second list.
    auto reqs = w.dm.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, c.path);
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  }
}

// No category at all is a request for help and succeeds, while an empty word is an unknown
// category and fails. Help is matched as typed: "HELP" is treated as a category and comes back
// lowercased in the error.
TEST(My, UsageAndUnknownCategory) {
  SignedInWorld w;
  // The first element names its type so that the loop can deduce the list's element type; the
  // others convert to it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"my"}, {"my", "help"}, {"my", "-h"}, {"my", "--help", "db"}}) {
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kMyUsage);
  }
  struct Case {
    std::string word, shown;
  } cases[] = {{"HELP", "help"}, {"  Volumes\t", "volumes"}, {"", ""}};
  for (const auto& c : cases) {
    auto r = w.t.Run({"my", c.word});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unknown category '" + c.shown + "'. Supported categories: pod, db, dbui\n");
  }
  // One check for all the runs above: neither help nor a wrong category may reach the service.
  EXPECT_TRUE(w.dm.requests().empty());
}

TEST(My, CredentialsTable) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/db", Reply::Json(200, R"({"success":true,"data":{"count":9,"pods":[
    {"deploymentId":"db-1","podName":"orders-db","engine":"postgres","dbName":"orders","dbUser":"app",
     "dbPass":"pw-1","dbHost":"h","dbPort":5432,"externalPort":1,"domains":[]},
    {"podId":"pod-2","podName":"a-database-name-of-30-chars-xx","engine":"mariadb","dbPass":"s3cret",
     "dbHost":"","dbPort":3306,"externalPort":3306,"parentDeploymentId":"dep-1"},
    {"deploymentId":"db-3","podId":"ignored","podName":"caf\u00e9","engine":"mongodb","dbName":"shop",
     "dbUser":"root","dbPass":"a-password-that-is-longer-than-26","dbHost":"x","dbPort":1,
     "domains":[{"domain":"db.example","primary":true}]}]}})"));
  auto r = w.t.Run({"my", "db"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The title counts the three rows, not the 9 in the reply. Missing names show as a dash. Values
  // too long for their column are printed whole with one space after them, which pushes the rest
  // of the row right: the 30-character name in a 22-wide column does this. Padding goes by
  // characters, not bytes, so the four letters of café get 18 spaces plus the separator.
  EXPECT_EQ(r.out,
            "=== Attached Databases (3) ===\n"
            "ID               NAME                   ENGINE         DATABASE         USERNAME         PASSWORD         "
            "          HOST / URL\n" +
                std::string(125, '-') +
                "\n"
                "db-1             orders-db              postgres       orders           app              pw-1         "
                "              h:5432\n"
                "pod-2            a-database-name-of-30-chars-xx mariadb        -                -                "
                "s3cret                     port 3306\n"
                "db-3             caf\u00e9                   mongodb        shop             root             "
                "a-password-that-is-longer-than-26 https://db.example\n");
}

TEST(My, PodTableCountsTheListedPods) {
  SignedInWorld w;
  // The reply claims 7 pods but lists 2, and the title must show 2. The second pod has domains,
  // none of them marked primary, and is expected as "private" rather than by its port 9. Its
  // 16-character status overruns the 10-wide column uncut.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"count":7,"pods":[
    {"deploymentId":"dep-1","podName":"web","engine":"node","status":"running","externalPort":8080},
    {"deploymentId":"dep-2","podName":"api","engine":"go","status":"stopped-for-long","externalPort":9,
     "domains":[{"domain":"a.example","primary":false},{"domain":"b.example"}]}]}})"));
  auto r = w.t.Run({"my", "pod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "=== Application Pods (2) ===\n"
            "ID               NAME                     ENGINE           STATUS     DOMAIN / PORT\n" +
                std::string(88, '-') +
                "\n"
                "dep-1            web                      node             running    port 8080\n"
                "dep-2            api                      go               stopped-for-long private\n");
}

// The steps share one service and set its replies as they go, so their order matters: the list of
// pods is refused at first and answers properly later.
TEST(My, ReplyWithoutPodsOrWithoutJSON) {
  SignedInWorld w;
  // A refused list is an error, never an empty one.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(401, R"({"success":false,"message":"unauthorized"})"));
  auto r = w.t.Run({"my", "pod"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // For a 401 the service's own message gives way to advice to sign in, whereas the 403 below
  // passes the message on.
  EXPECT_EQ(r.err, "Error: not signed in (HTTP 401): run tw login\n");
  w.dm.OnReply("GET", "/deployments/db", Reply::Json(403, R"({"success":false,"message":"not yours"})"));
  r = w.t.Run({"my", "db"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: list failed (HTTP 403): not yours\n");
  // The count is left out here, so the zero in the title has to come from the list itself.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, R"({"success":true,"data":{"pods":[]}})"));
  r = w.t.Run({"my", "pod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "=== Application Pods (0) ===\n  (none)\n");

  // A 200 status is not enough: a web page or an empty body must fail as invalid JSON instead of
  // passing for an empty list. The error names the list by its title.
  for (const char* body : {"<html>bad gateway</html>", ""}) {
    w.dm.OnReply("GET", "/deployments/dbui", Reply::Text(200, body));
    r = w.t.Run({"my", "dbui"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: failed to parse Database Management UIs: invalid JSON\n");
  }
}

}  // namespace
}  // namespace tw::test
