// --json on the read commands: one JSON document on standard output holding
// the records as the server sent them, in its order, with nothing a terminal
// would obey; whoami's identity without any token.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "jwt.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using Words = std::vector<std::string>;

// Every case runs one spelling of a listing in a new signed-in world and compares standard output
// byte for byte, so key order, two-space indent and the final newline are all fixed. The
// deployment rows share one reply to show that the spellings give the same document.
TEST(Json, ListsAreTheServersRecordsInItsOrder) {
  // Keys out of alphabetical order, a member the tables never show, and a
  // right-to-left override that must not reach the terminal raw.
  const std::string pods =
      R"({"success":true,"data":{"pods":[{"pod_name":"web\u202e","id":"p-1","zeta":[1,{"b":null}],"alpha":true}]}})";
  const std::string podsOut =
      "[\n  {\n    \"pod_name\": \"web\\u202e\",\n    \"id\": \"p-1\",\n    \"zeta\": [\n      1,\n"
      "      {\n        \"b\": null\n      }\n    ],\n    \"alpha\": true\n  }\n]\n";
  struct Case {
    Words words;
    std::string path, reply, out;
  };
  const std::vector<Case> cases = {
      {{"deployments", "--json"}, "/deployments/pod", pods, podsOut},
      {{"deployments", "ls", "--json"}, "/deployments/pod", pods, podsOut},
      {{"pod", "ls", "--json"}, "/deployments/pod", pods, podsOut},
      {{"my", "--json", "db"}, "/deployments/db", pods, podsOut},
      {{"my", "pod", "--json"}, "/deployments/pod", pods, podsOut},
      {{"deployments", "--json"}, "/deployments/pod", R"({"success":true,"data":{"pods":[]}})", "[]\n"},
      {{"my", "dbui", "--json"}, "/deployments/dbui", R"({"success":true})", "[]\n"},
      {{"domains", "d-1", "--json"},
       "/deployments/domains",
       R"({"success":true,"data":[{"domain":"a.example","primary":true,"port":8080}]})",
       "[\n  {\n    \"domain\": \"a.example\",\n    \"primary\": true,\n    \"port\": 8080\n  }\n]\n"},
      {{"domains", "d-1", "ls", "--json"}, "/deployments/domains", R"({"success":true,"data":[]})", "[]\n"},
      {{"fs", "ls", "d-1:/app", "--json"},
       "/deployments/fs/ls",
       R"({"data":{"items":[{"name":"src","isDir":true,"size":0},{"name":"\u00e9\u0007","size":12}]}})",
       "[\n  {\n    \"name\": \"src\",\n    \"isDir\": true,\n    \"size\": 0\n  },\n  {\n"
       "    \"name\": \"\\u00e9\\u0007\",\n    \"size\": 12\n  }\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // A new world per case keeps its request log to this one run, which the count at the end of
    // the loop relies on.
    SignedInWorld w;
    w.dm.OnReply("GET", c.path, Reply::Json(200, c.reply));
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // One run makes one request: a listing that asked twice would print the same document and show
    // up here alone.
    EXPECT_EQ(w.dm.requests("GET", c.path).size(), 1u);
  }
}

// A script reading standard output must be able to tell a failed list from an empty one, so a
// failure prints nothing there, not even "[]", and exits with 1.
TEST(Json, AFailedListIsTheSameErrorAndNoDocument) {
  SignedInWorld w;
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(500, R"({"message":"db down"})"));
  auto r = w.t.Run({"deployments", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The text after the status is the message member of the JSON error body, not the body itself.
  EXPECT_EQ(r.err, "Error: list failed (HTTP 500): db down\n");
}

TEST(Json, AListElementThatIsNoObjectIsAMalformedReply) {
  // Neither a crash nor a blank row, as a table or as a document.
  struct Case {
    Words words;
    std::string path, reply, err;
  };
  // Element 0 is a good record, and elements 1 and 2 are both arrays. The error names element 1:
  // indices start at 0 and the first bad element is the one reported.
  const std::string pods = R"({"success":true,"data":{"pods":[{"deploymentId":"d-1"},[],[]]}})";
  // The listings are run with and without --json, since both forms must fail with the same
  // wording. The bad elements cover an array, a number, a string, null and a boolean. The text
  // before "malformed reply" depends on the command, and for fs ls it names the path that was
  // listed.
  const std::vector<Case> cases = {
      {{"deployments"},
       "/deployments/pod",
       pods,
       "failed to parse deployments list: malformed reply: element 1 of data.pods is not an object"},
      {{"deployments", "--json"},
       "/deployments/pod",
       pods,
       "failed to parse deployments list: malformed reply: element 1 of data.pods is not an object"},
      {{"my", "db"},
       "/deployments/db",
       R"({"data":{"pods":[7]}})",
       "failed to parse Attached Databases: malformed reply: element 0 of data.pods is not an object"},
      {{"my", "db", "--json"},
       "/deployments/db",
       R"({"data":{"pods":["x"]}})",
       "failed to parse Attached Databases: malformed reply: element 0 of data.pods is not an object"},
      {{"domains", "d-1"},
       "/deployments/domains",
       R"({"success":true,"data":[{"domain":"a.example"},null]})",
       "failed to parse domains list: malformed reply: element 1 of data is not an object"},
      {{"domains", "d-1", "--json"},
       "/deployments/domains",
       R"({"success":true,"data":[1]})",
       "failed to parse domains list: malformed reply: element 0 of data is not an object"},
      {{"fs", "ls", "d-1:/app"},
       "/deployments/fs/ls",
       R"({"data":{"items":[true]}})",
       "failed to list /app: malformed reply: element 0 of data.items is not an object"},
      {{"fs", "ls", "d-1:/app", "--json"},
       "/deployments/fs/ls",
       R"({"data":{"items":[{},"x"]}})",
       "failed to list /app: malformed reply: element 1 of data.items is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    SignedInWorld w;
    w.dm.OnReply("GET", c.path, Reply::Json(200, c.reply));
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    // Several replies start with a good record, yet nothing may be printed. The whole list
    // therefore has to be checked before the first row or bracket is written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
}

TEST(Json, ABigReplyOfNestedEmptyArraysIsRefusedOrSkipped) {
  // 6 MB of "[]," costs some two hundred megabytes once built: refused as a
  // list element, skipped without being built anywhere else.
  std::string many;
  // The loop appends 2,000,000 pairs of brackets and 1,999,999 commas, 5,999,999 bytes in all.
  // That fits in the 6,291,456 reserved here, so the string does not grow by copying.
  many.reserve(6 << 20);
  for (int i = 0; i < 2000000; ++i) many += i == 0 ? "[]" : ",[]";
  struct Case {
    Words words;
    std::string reply, out, err;
  };
  // In the first two rows the big array is a member of a pod, which has to be built to be listed,
  // so the reply is refused. In the last row it stands beside data, outside the list, and the one
  // pod is still printed.
  const std::vector<Case> cases = {
      {{"deployments"},
       R"({"data":{"pods":[{"deploymentId":"d-1","junk":[)" + many + "]}]}}",
       "",
       "Error: failed to parse deployments list: reply too large to hold in memory\n"},
      {{"deployments", "--json"},
       R"({"data":{"pods":[{"deploymentId":"d-1","junk":[)" + many + "]}]}}",
       "",
       "Error: failed to parse deployments list: reply too large to hold in memory\n"},
      {{"deployments", "--json"},
       R"({"junk":[)" + many + R"(],"data":{"pods":[{"deploymentId":"d-1"}]}})",
       "[\n  {\n    \"deploymentId\": \"d-1\"\n  }\n]\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    SignedInWorld w;
    w.dm.OnReply("GET", "/deployments/pod", Reply::Json(200, c.reply));
    auto r = w.t.Run(c.words);
    // The expected exit code follows from the case: a row with error text must exit with 1, a row
    // without must exit with 0.
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// No fake server is started here: the identity comes from the session file alone. Since the whole
// output is compared, a token, refresh token or API key printed anywhere in it would fail the
// test. In the first row exp 1000000000 is 2001-09-09T01:46:40Z, long past, so accessTokenValid is
// false. With only an API key there is no access token to judge, so both access token fields are
// null rather than false, and the missing identity fields are empty strings and an empty list.
TEST(Json, WhoamiNamesTheIdentityAndNeverAToken) {
  struct Case {
    std::string name, session, out;
  } cases[] = {
      {"token with expiry",
       R"({"access_token":")" + MakeJWT(R"({"exp":1000000000})") +
           R"(","refresh_token":"rt-secret","velmora_id":"V-1","user":{"name":"Ada","email":"ada@x","roles":["admin"]}})",
       "{\n  \"velmoraId\": \"V-1\",\n  \"name\": \"Ada\",\n  \"email\": \"ada@x\",\n  \"roles\": [\n    \"admin\"\n  "
       "],\n"
       "  \"managerUrl\": \"http://127.0.0.1:9\",\n  \"accessTokenExpires\": \"2001-09-09T01:46:40Z\",\n"
       "  \"accessTokenValid\": false,\n  \"autoRefresh\": \"refresh-token\"\n}\n"},
      {"API key only", R"({"api_key":"twk_abcdefghijkl"})",
       "{\n  \"velmoraId\": \"\",\n  \"name\": \"\",\n  \"email\": \"\",\n  \"roles\": [],\n"
       "  \"managerUrl\": \"http://127.0.0.1:9\",\n  \"accessTokenExpires\": null,\n"
       "  \"accessTokenValid\": null,\n  \"autoRefresh\": \"api-key\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    // The session has to be in place before the run, because whoami reads the identity and the
    // kind of renewal from it.
    t.root.Write("xdg/tw/config.json", c.session, 0600);
    auto r = t.Run({"whoami", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tw::test
