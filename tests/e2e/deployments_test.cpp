// The deployments command through the real binary: the list table, attach
// with its credentials block, and the failure texts.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using Words = std::vector<std::string>;

// These paths both register the canned reply and look up the recorded requests, so one constant
// keeps the two in step.
const char* kList = "/deployments/pod";
const char* kAttach = "/deployments/attach";

// Compared in full against stdout, so any change to the command's help wording or spacing must be
// repeated here.
const std::string kUsage =
    "Usage:\n"
    "  tw deployments [ls]                                  List all active deployments\n"
    "  tw deployments attach db <name> <deploymentId>       Attach a database (shared-mariadb, mariadb, "
    "postgres, mongodb, valkey)\n"
    "  tw deployments attach dbui <name> <dbDeploymentId>   Attach a DB UI (phpmyadmin, pgadmin, "
    "mongo-express, redis-commander)\n"
    "Flags:\n"
    "  --json                                               ls: the list as JSON\n";

// The bare command, "ls" and "list" must all give the same output, and a trailing extra word is
// ignored.
TEST(Deployments, ListFormsPrintTheSameTable) {
  SignedInWorld w;
  // The count of 9 disagrees with the single pod on purpose of the check below: one row is
  // expected, so rows come from the pods array.
  w.dm.OnReply("GET", kList,
               Reply::Json(200, R"({"success":true,"data":{"velmoraId":"v","count":9,"pods":[)"
                                R"({"deploymentId":"d-1","podName":"web","status":"running","externalPort":30080,)"
                                R"("domains":[{"domain":"web.example","primary":true}]}]}})"));
  const std::string table = "DEPLOYMENT ID    POD NAME               STATUS     PORT         DOMAIN\n" +
                            std::string(88, '-') + "\n" +
                            "d-1              web                    running    30080        https://web.example\n";
  for (const Words& words : {Words{"deployments"}, Words{"deployments", "ls"}, Words{"deployments", "list", "extra"}}) {
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "");
  }
  // One request per run, so three runs leave exactly three. The ASSERT stops the test before
  // sent[0] is read from an empty list.
  auto sent = w.dm.requests("GET", kList);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
}

TEST(Deployments, ListRepliesWithoutRows) {
  struct Case {
    Reply reply;
    int exit_code;
    std::string out;
    // Only the start of stderr is compared, because the parse failures go on with further detail
    // after the colon.
    std::string errPrefix;
  } cases[] = {
      // A refused list is an error, never an empty one.
      {Reply::Json(401, R"({"success":false,"message":"unauthorized"})"), 1, "",
       "Error: not signed in (HTTP 401): run tw login\n"},
      {Reply::Json(500, R"({"success":false,"message":"database down"})"), 1, "",
       "Error: list failed (HTTP 500): database down\n"},
      {Reply::Text(400, "  bad request\n"), 1, "", "Error: list failed (HTTP 400): bad request\n"},
      {Reply::Json(200, R"({"success":true,"data":{"pods":[]}})"), 0, "No deployments found.\n", ""},
      {Reply::Text(200, "<html>oops</html>"), 1, "", "Error: failed to parse deployments list: "},
      {Reply::Text(200, ""), 1, "", "Error: failed to parse deployments list: "},
  };
  for (const auto& c : cases) {
    // A fresh world per case leaves that case's reply as the only one registered for the path.
    SignedInWorld w;
    w.dm.OnReply("GET", kList, c.reply);
    auto r = w.t.Run({"deployments"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.reply.body;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.errPrefix.size()), c.errPrefix) << r.err;
    // An empty prefix matches any text, so the success case needs this separate check that stderr
    // is really empty.
    if (c.errPrefix.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Deployments, UsageAndUnknownSubcommand) {
  SignedInWorld w;
  for (const char* word : {"help", "-h", "--help"}) {
    auto r = w.t.Run({"deployments", word});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
  }
  // Subcommands are case-sensitive: "ls" lists, while "LS" is refused, with usage on stdout and
  // the error on stderr.
  auto r = w.t.Run({"deployments", "LS"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "Error: unknown deployments subcommand \"LS\"\n");
  EXPECT_TRUE(w.dm.requests().empty());
}

// Type and name are trimmed or lower-cased as needed (" DB " becomes db, "MariaDB" becomes
// mariadb), but the id is only trimmed, so " Abc " is sent as Abc. The sixth word is dropped.
TEST(Deployments, AttachSendsTheNormalisedWordsAndPrintsCredentials) {
  SignedInWorld w;
  w.dm.OnReply("POST", kAttach,
               Reply::Json(201, R"({"success":true,"message":"ok","data":{"deploymentId":"db-9",)"
                                R"("podName":"mariadb-1","status":"running","dbHost":"db.internal","dbPort":3306,)"
                                R"("dbName":"app","dbUser":"u1","dbPass":"p@ss",)"
                                R"("domains":[{"domain":"x.example"},{"domain":"db.example","primary":true}]}})"));
  auto r = w.t.Run({"deployments", "attach", " DB ", "MariaDB", " Abc ", "extra"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The URL uses the domain marked primary, db.example, although x.example comes first. Host and
  // port are joined on one line.
  EXPECT_EQ(r.out,
            "Attached mariadb (db) successfully!\n"
            "  ID:       db-9\n"
            "  Name:     mariadb-1\n"
            "  Status:   running\n"
            "  URL:      https://db.example\n"
            "  DB Host:  db.internal:3306\n"
            "  Database: app\n"
            "  Username: u1\n"
            "  Password: p@ss\n");
  auto sent = w.dm.requests("POST", kAttach);
  ASSERT_EQ(sent.size(), 1u);
  // An exact string match, so key order and the lack of whitespace matter too.
  EXPECT_EQ(sent[0].body, R"({"deploymentId":"Abc","name":"mariadb","type":"db"})");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
}

// Lines with no data are left out: dbPort without dbHost prints no DB Host line. ID, Name and
// Status are printed even when blank, so a 200 with the non-JSON body "queued" still counts as
// success, unlike in the list command.
TEST(Deployments, AttachOptionalLinesAndOddReplies) {
  struct Case {
    Reply reply;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {Reply::Json(200, R"({"data":{"deploymentId":"u-1","podName":"pma","status":"running",)"
                        R"("dbPort":3306,"dbName":"app","dbUser":"u"}})"),
       0,
       "Attached phpmyadmin (dbui) successfully!\n  ID:       u-1\n  Name:     pma\n  Status:   running\n"
       "  Database: app\n  Username: u\n",
       ""},
      {Reply::Text(200, "queued"), 0,
       "Attached phpmyadmin (dbui) successfully!\n  ID:       \n  Name:     \n  Status:   \n", ""},
      {Reply::Text(409, " exists\n"), 1, "", "Error: attach failed (HTTP 409): exists\n"},
  };
  for (const auto& c : cases) {
    SignedInWorld w;
    w.dm.OnReply("POST", kAttach, c.reply);
    // The replies never mention the type or name, so "phpmyadmin (dbui)" in the expected text
    // comes from these words, lower-cased.
    auto r = w.t.Run({"deployments", "attach", "dbui", "phpMyAdmin", "db-1"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Deployments, AttachWordErrors) {
  SignedInWorld w;
  // The deployment id is missing here, which brings the full usage on stdout as well as the short
  // form on stderr.
  auto few = w.t.Run({"deployments", "attach", "db", "x"});
  EXPECT_EQ(few.exit_code, 1);
  EXPECT_EQ(few.out, kUsage);
  EXPECT_EQ(few.err, "Error: usage: tw deployments attach <db|dbui> <name> <deploymentId>\n");

  // The type is lower-cased before it is checked, so the message quotes 'cache'. With enough words
  // given, usage is not printed.
  auto kind = w.t.Run({"deployments", "attach", "Cache", "x", "y"});
  EXPECT_EQ(kind.exit_code, 1);
  EXPECT_EQ(kind.out, "");
  EXPECT_EQ(kind.err, "Error: invalid attach type 'cache'. Supported attach types: 'db' or 'dbui'\n");
  // Both mistakes are caught before anything is sent to the server.
  EXPECT_TRUE(w.dm.requests().empty());
}

}  // namespace
}  // namespace tw::test
