// The domains command through the real binary: the requests it sends, the
// domain table, the DNS explanation and the failure texts.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "signed_in.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// List and check both go to this path as GET, add as POST, set as PATCH and remove as DELETE, so a
// test scripts the answer to one action by naming its method.
const char* kPath = "/deployments/domains";

// Compared byte for byte with stdout, so the column spacing and the final newline count.
// Neighbouring literals are joined by the compiler: a break between two of them without "\n" is no
// line break in the output, as in the check line that goes on with "(alias: challenge)".
const std::string kUsage =
    "Usage:\n"
    "  tw domains <deploymentId>                                 List the deployment's domains\n"
    "  tw domains <deploymentId> check <domain>                  Check <domain>'s DNS: what to point it at "
    "(alias: challenge)\n"
    "  tw domains <deploymentId> add [<domain>] [flags]          Add a custom domain (no domain = another free "
    "name)\n"
    "  tw domains <deploymentId> set <domain> [flags]            Change port, CORS, access log or primary\n"
    "  tw domains <deploymentId> remove <domain>                 Remove a domain (the primary goes last: then the "
    "deployment is private)\n"
    "Flags:\n"
    "  --port=<n>                 Container port the domain serves (default: the main port; a new port is "
    "published)\n"
    "  --cors=<*|origin,origin>   CORS: \"*\" or a comma-separated list of origins (https://app.example.com)\n"
    "  --cors-methods=<GET,POST>  --cors-headers=<Content-Type,Authorization>  --cors-credentials  "
    "--cors-max-age=<s>\n"
    "  --no-cors                  (set) remove the CORS policy\n"
    "  --access-log[=false]       Per-domain access log\n"
    "  --primary                  Make it the primary domain\n"
    "  --json                     (list) The list as JSON, as the service sends it\n";

// The whole output of an empty list, and the last line after a change that leaves no domains. The
// "<id>" is literal: the tests run with app1 and still expect the placeholder.
const std::string kPrivate = "No domains: the deployment is private. Add one with: tw domains <id> add [<domain>]\n";

// A signed-in user and a deployment manager that answers every action with
// an empty success.
struct DomainsWorld : SignedInWorld {
  // The list's data is the array itself, while a change answers with an object that holds it under
  // "domains". A test overrides one of these defaults by calling OnReply again for the same method
  // and path, and a later call replaces an earlier one, as ListTable shows.
  DomainsWorld() {
    dm.OnReply("GET", kPath, Reply::Json(200, R"({"success":true,"data":[]})"));
    for (const char* method : {"POST", "PATCH", "DELETE"}) {
      dm.OnReply(method, kPath, Reply::Json(200, R"({"success":true,"data":{"domains":[]}})"));
    }
  }
};

// Each case runs in a new world, so requests() holds the traffic of that run alone. Exactly one
// request per run also proves that a change prints the list from its own reply and does not fetch
// it again.
TEST(Domains, RequestsAsReceived) {
  struct Case {
    // An ID with blanks around it arrives trimmed (" app1 " as app1). Words beyond those an action
    // needs are dropped ("extra", "other.test"), and so is a known flag the action has no use for,
    // such as --port with list or check. "help" in the ID's place is taken as an ID, unlike -h and
    // --help.
    std::vector<std::string> words;
    std::string method;
    // The query as it stands on the wire, so id comes before domain and the encoding counts:
    // "a&b=c" becomes a%26b%3Dc and "my shop" becomes my+shop. Left unencoded, "x.test&id=other"
    // would bring a second id parameter. For POST and PATCH it is empty because the ID travels in
    // the body.
    std::string query;
    // Compared as text, so the keys must come in alphabetical order at each level. A flag that was
    // not given leaves its key out, except that a CORS policy carries allowCredentials even when
    // it is false. With set, --no-cors sends "cors":null to clear the policy; with add it sends
    // nothing. An add without a domain sends an empty string for it.
    std::string body;  // empty: no body and no content type
  } cases[] = {
      {{"domains", "app1"}, "GET", "id=app1", ""},
      {{"domain", " app1 ", "ls"}, "GET", "id=app1", ""},
      {{"domains", "app1", "list", "extra", "--port=80"}, "GET", "id=app1", ""},
      {{"domains", "help"}, "GET", "id=help", ""},
      {{"domains", "a&b=c", "check", "shop.test"}, "GET", "id=a%26b%3Dc&domain=shop.test", ""},
      {{"domains", "app1", "challenge", "--port=1", "shop.test", "other.test"}, "GET", "id=app1&domain=shop.test", ""},
      {{"domains", "app1", "add"}, "POST", "", R"({"deploymentId":"app1","domain":""})"},
      {{"domains", "app1", "add", "shop.test", "--port=3000", "--primary", "--access-log=false"},
       "POST",
       "",
       R"({"accessLog":false,"deploymentId":"app1","domain":"shop.test","port":3000,"primary":true})"},
      {{"domains", "app1", "add", "--no-cors", "shop.test"},
       "POST",
       "",
       R"({"deploymentId":"app1","domain":"shop.test"})"},
      {{"domains", "app1", "add", "shop.test", "--cors=*", "--cors-credentials", "--cors-max-age=600"},
       "POST",
       "",
       R"({"cors":{"allowCredentials":true,"allowOrigins":["*"],"maxAge":600},"deploymentId":"app1",)"
       R"("domain":"shop.test"})"},
      {{"domains", "app1", "set", "shop.test", "--no-cors"},
       "PATCH",
       "",
       R"({"cors":null,"deploymentId":"app1","domain":"shop.test"})"},
      {{"domains", "app1", "set", "--access-log", "shop.test", "--cors=https://a.test,https://b.test",
        "--cors-methods=GET"},
       "PATCH",
       "",
       R"({"accessLog":true,"cors":{"allowCredentials":false,"allowMethods":["GET"],)"
       R"("allowOrigins":["https://a.test","https://b.test"]},"deploymentId":"app1","domain":"shop.test"})"},
      {{"domains", "app1", "remove", "my shop"}, "DELETE", "id=app1&domain=my+shop", ""},
      {{"domains", "app1", "rm", "x.test&id=other"}, "DELETE", "id=app1&domain=x.test%26id%3Dother", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    DomainsWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto reqs = w.dm.requests();
    // An assertion that ends the test, because the lines below index reqs[0]. It leaves the whole
    // test, so the cases after a failing one do not run.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].path, kPath);
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[0].body, c.body);
    // Derived from the expected body: GET and DELETE must not announce a content type for a body
    // they do not send.
    EXPECT_EQ(reqs[0].HasHeader("Content-Type"), !c.body.empty());
    if (!c.body.empty()) {
      EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    }
    // No case passes a token among its words, so this value has to come from the signed-in state
    // the world sets up.
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  }
}

// Mistakes in the words end the run before anything goes out. The cases also fix the order of the
// checks: flags are read first, so "rm --bogus" complains of the flag and not of the missing
// domain, and "LIST -x" of the flag and not of the action.
TEST(Domains, WordErrorsSendNothing) {
  struct Case {
    std::vector<std::string> words;
    // Empty but for the unknown action, which prints the full usage on stdout and its error on
    // stderr. Actions are case-sensitive: "LIST" is not "list".
    std::string out;
    std::string err;
  } cases[] = {
      {{"domains", "app1", "set"}, "", "Error: usage: tw domains <deploymentId> set <domain> [flags]\n"},
      {{"domains", "app1", "set", "--port=80"}, "", "Error: usage: tw domains <deploymentId> set <domain> [flags]\n"},
      {{"domains", "app1", "remove"}, "", "Error: usage: tw domains <deploymentId> remove <domain>\n"},
      {{"domains", "app1", "rm"}, "", "Error: usage: tw domains <deploymentId> remove <domain>\n"},
      {{"domains", "app1", "check"}, "", "Error: usage: tw domains <deploymentId> check <domain>\n"},
      {{"domains", "app1", "rm", "--bogus"}, "", "Error: unknown flag --bogus\n"},
      {{"domains", "app1", "LIST", "-x"}, "", "Error: unknown flag -x\n"},
      {{"domains", "app1", "add", "--port=0"}, "", "Error: invalid --port \"0\"\n"},
      {{"domains", "app1", "set", "shop.test", "--no-cors", "--cors=*"}, "", "Error: --cors and --no-cors together\n"},
      {{"domains", "app1", "add", "--cors-credentials"}, "", "Error: --cors-* options need --cors=<origins>\n"},
      {{"domains", "app1", "LIST"}, kUsage, "Error: unknown action \"LIST\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    DomainsWorld w;
    auto r = w.t.Run(c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The world would have answered a stray request with success, so the exit code alone might not
    // betray one; the server's record does.
    EXPECT_TRUE(w.dm.requests().empty());
  }
}

TEST(Domains, HelpPrintsUsage) {
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it are then converted to that type. The word after -h is ignored.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"domains"}, {"domains", "-h", "x"}, {"domain", "--help"}}) {
    DomainsWorld w;
    auto r = w.t.Run(words);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(w.dm.requests().empty());
  }
}

// Rows keep the order the service sent: the primary domain is marked with a star but not moved to
// the top. The last entry lacks primary and accessLog and has a null cors, and all three read as
// not set.
TEST(Domains, ListTable) {
  DomainsWorld w;
  w.dm.OnReply("GET", kPath, Reply::Json(200, R"({"success":true,"data":[
      {"domain":"app1-x.tarnwick.example","port":3000,"kind":"free","primary":false,"accessLog":false},
      {"domain":"shop.test","port":8080,"kind":"custom","primary":true,"accessLog":true,
       "cors":{"allowOrigins":["https://a.test","https://b.test"],"allowCredentials":false}},
      {"domain":"api.test","port":9000,"kind":"custom","cors":null}]})"));
  auto r = w.t.Run({"domains", "app1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A row without options still ends in the padding of the KIND column, so the blanks before "\n"
  // are part of the expected text. A false allowCredentials leaves no trace under OPTIONS.
  EXPECT_EQ(r.out,
            "    DOMAIN                                           PORT    KIND       OPTIONS\n"
            "    app1-x.tarnwick.example                          3000    free       \n"
            "*   shop.test                                        8080    custom     "
            "cors=https://a.test,https://b.test access-log\n"
            "    api.test                                         9000    custom     \n"
            "(* = primary)\n");

  // A list that is no list shows as an empty one.
  w.dm.OnReply("GET", kPath, Reply::Json(200, R"({"success":true,"data":{"domain":"x"}})"));
  r = w.t.Run({"domains", "app1", "ls"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrivate);
}

// The list shown after a change is taken from data.domains in the reply to that change. A message
// from the service goes on a line before it; without one, as in the PATCH reply, the output starts
// with the table. The "restarting" field adds no line.
TEST(Domains, ChangesPrintMessageThenList) {
  DomainsWorld w;
  w.dm.OnReply("DELETE", kPath,
               Reply::Json(200, R"({"success":true,"message":"Removed shop.test",)"
                                R"("data":{"domains":[],"restarting":true}})"));
  auto r = w.t.Run({"domains", "app1", "rm", "shop.test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Removed shop.test\n" + kPrivate);

  w.dm.OnReply("PATCH", kPath, Reply::Json(200, R"({"success":true,"data":{"domains":[
      {"domain":"shop.test","port":8080,"kind":"custom","primary":true}]}})"));
  r = w.t.Run({"domains", "app1", "set", "shop.test", "--primary"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "    DOMAIN                                           PORT    KIND       OPTIONS\n"
            "*   shop.test                                        8080    custom     \n"
            "(* = primary)\n");
}

// The bare data object, shared by a 200 reply to check and a 422 reply to add; each user wraps it
// in its own envelope. It is a plain pointer, so the concatenation has to start from a
// std::string. The line breaks inside the raw string are JSON whitespace.
const char* kUnverified = R"({"domain":"shop.test","target_ips":["203.0.113.7","2001:db8::7"],
    "point_to":"edge.tarnwick.example","verified":false,"found_addrs":[],"reason":"no_records",
    "diagnosis":"shop.test has no A or AAAA records yet."})";

// Built from kUnverified: the diagnosis comes first, the empty found_addrs becomes "(none)", the
// IPv4 target gives an A line, the IPv6 target an AAAA line, and point_to the CNAME alternative.
// The reason code is not shown. There is no final newline here; the tests add it.
const std::string kExplanation =
    "  shop.test has no A or AAAA records yet.\n"
    "  Now resolves to: (none)\n"
    "  Set these DNS records (and remove any other A/AAAA records for the name):\n"
    "    shop.test  A     203.0.113.7\n"
    "    shop.test  AAAA  2001:db8::7\n"
    "    (or: shop.test  CNAME  edge.tarnwick.example)\n"
    "  Then run the command again.";

// A check that finds the DNS not ready is still a check that worked: exit code 0, with the
// explanation on stdout. The same text goes to stderr with exit code 1 when an add is refused for
// that cause, as in FailedReplies.
TEST(Domains, CheckExplainsOrConfirms) {
  DomainsWorld w;
  w.dm.OnReply("GET", kPath, Reply::Json(200, std::string(R"({"success":true,"data":)") + kUnverified + "}"));
  auto r = w.t.Run({"domains", "app1", "check", "shop.test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kExplanation + "\n");
  EXPECT_EQ(r.err, "");

  // The confirmation names target_ips, not found_addrs: only one address was found here, yet both
  // targets are printed. The suggested command repeats the ID given on the command line.
  w.dm.OnReply("GET", kPath, Reply::Json(200, R"({"success":true,"data":{"domain":"shop.test",
      "target_ips":["203.0.113.7","2001:db8::7"],"verified":true,"found_addrs":["203.0.113.7"]}})"));
  r = w.t.Run({"domains", "app1", "challenge", "shop.test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "shop.test points at 203.0.113.7, 2001:db8::7: ready, add it with: tw domains app1 add shop.test\n");
}

// Success takes both a good status and "success":true; the cases with one but not the other (false
// on 200, true on 500) fail.
TEST(Domains, FailedReplies) {
  struct Case {
    const char* name;
    Reply reply;
    // In these cases the DNS explanation appears when data is an object that names a domain and
    // says verified false. Without the domain, with verified true, or with data of another type,
    // the error is the HTTP status and the raw body with the whitespace around it trimmed: "\n
    // oops \n" gives "HTTP 500: oops".
    std::string err;
  } cases[] = {
      {"unverified check on 422", Reply::Json(422, std::string(R"({"success":false,"data":)") + kUnverified + "}"),
       "Error: shop.test is not connected yet.\n" + kExplanation + "\n"},
      {"data not an object", Reply::Json(422, "  {\"success\":false,\"data\":\"nope\"}\n"),
       "Error: HTTP 422: {\"success\":false,\"data\":\"nope\"}\n"},
      {"no data", Reply::Json(400, R"({"success":false,"message":"bad"})"),
       "Error: HTTP 400: {\"success\":false,\"message\":\"bad\"}\n"},
      {"check without a domain", Reply::Json(422, R"({"success":false,"data":{"verified":false}})"),
       "Error: HTTP 422: {\"success\":false,\"data\":{\"verified\":false}}\n"},
      {"verified check", Reply::Json(409, R"({"success":false,"data":{"domain":"shop.test","verified":true}})"),
       "Error: HTTP 409: {\"success\":false,\"data\":{\"domain\":\"shop.test\",\"verified\":true}}\n"},
      {"success false on 200", Reply::Json(200, R"({"success":false,"data":{"domains":[]}})"),
       "Error: HTTP 200: {\"success\":false,\"data\":{\"domains\":[]}}\n"},
      {"success true on 500", Reply::Json(500, R"({"success":true,"data":{"domains":[]}})"),
       "Error: HTTP 500: {\"success\":true,\"data\":{\"domains\":[]}}\n"},
      {"not JSON", Reply::Text(500, "\n oops \n"), "Error: HTTP 500: oops\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DomainsWorld w;
    // Replaces the world's default success for POST, which is the method that add uses.
    w.dm.OnReply("POST", kPath, c.reply);
    auto r = w.t.Run({"domains", "app1", "add", "shop.test"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A bare TwEnv starts no fake server. Only the start of the error is fixed here; the rest of its
// text is left open.
TEST(Domains, UnreachableServiceIsAnError) {
  TwEnv t;
  auto r = t.Run({"domains", "app1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
  // and a text without the prefix gives npos.
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
}

}  // namespace
}  // namespace tw::test
