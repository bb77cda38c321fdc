// logout (revocation, warning, file removal) and whoami (offline summary of
// the session file) end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_server.h"
#include "jwt.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// The text goes to disk as given, without passing through login, so a test can start from a
// partial or even unparsable session. It has to be called before t.Run, which starts the program
// that reads the file.
void writeSession(const TwEnv& t, const std::string& json) { t.root.Write("xdg/tw/config.json", json, 0600); }

std::string hostName() {
  // The zero-filled buffer and the length of 255 keep the last byte zero, so a host name cut to
  // fit is still a terminated string.
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Exit code 0 and the same stdout are expected in all five cases, even when the server answers
// 500. The cases differ in the request sent and in stderr. An API key on its own opens no server
// session, so it expects no request, while an access token or a refresh token does.
TEST(Logout, RevokesWhenATokenIsHeld) {
  struct Case {
    std::string name;
    std::string session;  // empty: no session file
    Reply reply;
    // A held access token without a refresh token still expects a body, with refresh_token set to
    // "", so an empty string here is free to mean that no request is made.
    std::string body;           // expected revocation body; empty: no request
    std::string authorization;  // expected header
    std::string err;
  } cases[] = {
      {"no session file", "", Reply::Json(200, "{}"), "", "", ""},
      {"API key alone", R"({"api_key":"twk_k","velmora_id":"V"})", Reply::Json(200, "{}"), "", "", ""},
      {"token session", R"({"access_token":"at","refresh_token":"rt"})", Reply::Json(204, ""),
       R"({"refresh_token":"rt"})", "Bearer at", ""},
      {"refresh token alone", R"({"refresh_token":"rt"})", Reply::Json(200, "{}"), R"({"refresh_token":"rt"})", "", ""},
      {"API-key session refused", R"({"access_token":"at2","api_key":"twk_k"})", Reply::Json(500, "boom"),
       R"({"refresh_token":""})", "Bearer at2", "warning: could not revoke session on server: HTTP 500\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment and server for each case keep the request count below from including an
    // earlier case's call.
    TwEnv t;
    FakeServer auth;
    auth.OnReply("POST", "/v1/auth/logout", c.reply);
    // The trailing slash is deliberate: the path checked below has a single leading slash, so
    // joining base and path must not double it.
    t.SetEndpoints(auth.url() + "/", "http://127.0.0.1:9");
    if (!c.session.empty()) writeSession(t, c.session);
    // This neighbour of the session file must survive, which would catch a logout that clears the
    // whole directory.
    t.root.Write("xdg/tw/.env", "X=1\n");

    auto r = t.Run({"logout", "extra-word"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Logged out from Tarnwick CLI.\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(PathExists(t.SessionFile()));
    EXPECT_TRUE(PathExists(t.ConfigDir() + "/.env"));

    auto reqs = auth.requests();
    // Leaving the iteration here matters, because the checks below index reqs[0], which does not
    // exist when no request was made.
    if (c.body.empty()) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    // ASSERT rather than EXPECT: with another count the test stops here instead of reading past
    // the end of the list.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/v1/auth/logout");
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].Header("User-Agent"), "tw-cli (" + hostName() + ")");
    // With a refresh token alone there is no access token to present, so the expected value is
    // empty.
    EXPECT_EQ(reqs[0].Header("Authorization"), c.authorization);
  }
}

TEST(Logout, UnreachableServerIsOnlyAWarning) {
  TwEnv t;  // the auth server is a closed loopback port
  writeSession(t, R"({"access_token":"access-secret-1","refresh_token":"refresh-secret-2"})");
  auto r = t.Run({"logout"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Logged out from Tarnwick CLI.\n");
  // rfind with position 0 can match just at the start, so this is a prefix test. What follows the
  // prefix is the connection error, whose wording the test leaves open.
  EXPECT_EQ(r.err.rfind("warning: could not revoke session on server: ", 0), 0u) << r.err;
  // Both tokens contain the word "secret", so one search shows that neither leaks into the
  // warning.
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  EXPECT_FALSE(PathExists(t.SessionFile()));
}

// A missing file, a session with neither access token nor API key, and a file that is not JSON
// must all give the same answer. A refresh token does not count as being logged in.
TEST(Whoami, NotLoggedIn) {
  // The elements are spelled out as std::string because the loop deduces one element type from the
  // braced list. The empty one means that no file is written.
  for (const std::string& session :
       {std::string(), std::string(R"({"refresh_token":"rt","velmora_id":"V"})"), std::string("not json")}) {
    TwEnv t;
    if (!session.empty()) writeSession(t, session);
    auto r = t.Run({"whoami"});
    EXPECT_EQ(r.exit_code, 1) << session;
    EXPECT_EQ(r.out, "") << session;
    EXPECT_EQ(r.err, "Error: not logged in. Run 'tw login' to authenticate\n") << session;
  }
}

// Name, email, roles and token lines are left out when the session has nothing for them, but the
// Velmora ID line stays, blank if need be. A token whose expiry cannot be read, such as "opaque",
// gets no token line. The API key is cut to its first ten characters, so twk_abcdefghijkl shows as
// twk_abcdef and an ellipsis.
TEST(Whoami, SummarisesTheSessionOffline) {
  // An expiry fixed in the past keeps the output constant: 1000000000 seconds after the epoch is 9
  // September 2001, 01:46:40 UTC, the date in the first case.
  const std::string expired = MakeJWT(R"({"exp":1000000000})");
  struct Case {
    std::string name;
    std::string session;
    std::string out;
  } cases[] = {
      {"token session", R"({"access_token":")" + expired + R"(","refresh_token":"rt","velmora_id":"V-1",
           "user":{"name":"Ada","email":"ada@x","roles":["admin","dev"]}})",
       "Authenticated Tarnwick User:\n"
       "  Velmora ID:   V-1\n"
       "  Name:         Ada\n"
       "  Email:        ada@x\n"
       "  Roles:        admin, dev\n"
       "  Manager URL:  http://127.0.0.1:9,http://127.0.0.1:10\n"
       "  Access token: expired until Sun, 09 Sep 2001 01:46:40 UTC\n"
       "  Auto-refresh: enabled\n"},
      {"API key without access token", R"({"api_key":"twk_abcdefghijkl"})",
       "Authenticated Tarnwick User:\n"
       "  Velmora ID:   \n"
       "  Manager URL:  http://127.0.0.1:9,http://127.0.0.1:10\n"
       "  Auto-refresh: enabled (API key twk_abcdef\u2026)\n"},
      {"bare token without exp", R"({"access_token":"opaque","velmora_id":"V-2"})",
       "Authenticated Tarnwick User:\n"
       "  Velmora ID:   V-2\n"
       "  Manager URL:  http://127.0.0.1:9,http://127.0.0.1:10\n"
       "  Auto-refresh: disabled (no refresh token; run 'tw login' to enable)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    // The two addresses are expected back as one comma-separated value, exactly as set.
    t.env["TW_DEPLOYMENT_MANAGER"] = "http://127.0.0.1:9,http://127.0.0.1:10";
    writeSession(t, c.session);
    auto r = t.Run({"whoami", "extra"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The expiry moves with the clock, so the date itself is not compared. The two searches pin the
// text before it and the " UTC" and auto-refresh line after it.
TEST(Whoami, ValidTokenUntilItsExpiry) {
  TwEnv t;
  writeSession(t, R"({"access_token":")" + JWTExpiringIn(3600) + R"(","refresh_token":"rt"})");
  auto r = t.Run({"whoami"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\n  Access token: valid until "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" UTC\n  Auto-refresh: enabled\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// --check asks the auth server whom the token belongs to: a refused or
// unreachable check fails the command with the server's answer, a good one
// shows the identity the server gives.
TEST(Whoami, CheckAsksTheAuthServer) {
  // The identity differs from the "OLD" ID in the sessions, so finding V-9 in the output proves
  // that the server's answer was used.
  const std::string me = R"({"data":{"velmora_id":"V-9","email":"srv@example.test","name":"Srv","roles":["admin"]}})";
  struct Case {
    std::string name;
    std::string session;  // empty: none
    std::string apiKey;   // TW_API_KEY
    // Replies are given in call order: the renewal case gets 401 first and 200 on the retry.
    std::vector<Reply> meReplies;
    // Cases that expect no exchange or refresh set a 500 here, so an unexpected call gets an error
    // instead of a working token.
    Reply tokenReply;    // /v1/auth/token (API key exchange)
    Reply refreshReply;  // /v1/auth/refresh
    bool json;
    int exit;
    // A fragment to find in stdout. Empty is stricter: stdout must then be empty.
    std::string outHas;
    std::string err;
    // The count is 0 for the unknown key, because its exchange is refused before there is a token
    // to ask with, and 2 when a refused token is renewed and tried again.
    size_t meCalls;
  } cases[] = {
      {"accepted",
       R"({"access_token":"at","velmora_id":"OLD"})",
       "",
       {Reply::Json(200, me)},
       Reply::Json(500, ""),
       Reply::Json(500, ""),
       false,
       0,
       "  Velmora ID:   V-9\n  Name:         Srv\n  Email:        srv@example.test\n",
       "",
       1},
      {"accepted, as JSON",
       R"({"access_token":"at","velmora_id":"OLD"})",
       "",
       {Reply::Json(200, me)},
       Reply::Json(500, ""),
       Reply::Json(500, ""),
       true,
       0,
       R"("velmoraId": "V-9")",
       "",
       1},
      {"refused, nothing to renew with",
       R"({"access_token":"at","velmora_id":"OLD"})",
       "",
       {Reply::Text(401, "token revoked")},
       Reply::Json(500, ""),
       Reply::Json(500, ""),
       false,
       1,
       "",
       "Error: sign-in check failed: the auth server refused the session (HTTP 401): token revoked\n",
       1},
      {"refused once, renewed",
       R"({"access_token":"at","refresh_token":"rt"})",
       "",
       {Reply::Text(401, "expired"), Reply::Json(200, me)},
       Reply::Json(500, ""),
       Reply::Json(200, R"({"data":{"access_token":"at2"}})"),
       false,
       0,
       "  Velmora ID:   V-9\n",
       "",
       2},
      {"a key the server does not know",
       "",
       "twk_garbage",
       {Reply::Json(200, me)},
       Reply::Json(401, "{}"),
       Reply::Json(500, ""),
       false,
       1,
       "",
       "Error: sign-in check failed: Tarnwick API key is invalid, expired or revoked. Create a new one or run "
       "'tw login'\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth;
    auth.OnSequence("GET", "/v1/auth/me", c.meReplies);
    auth.OnReply("POST", "/v1/auth/token", c.tokenReply);
    auth.OnReply("POST", "/v1/auth/refresh", c.refreshReply);
    t.SetEndpoints(auth.url() + "/", "http://127.0.0.1:9");
    if (!c.session.empty()) writeSession(t, c.session);
    if (!c.apiKey.empty()) t.env["TW_API_KEY"] = c.apiKey;
    std::vector<std::string> words = {"whoami", "--check"};
    if (c.json) words.push_back("--json");
    auto r = t.Run(words);
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.outHas.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    }
    // Filtering by method and path keeps token and refresh calls out of the count.
    const auto calls = auth.requests("GET", "/v1/auth/me");
    ASSERT_EQ(calls.size(), c.meCalls);
    if (!calls.empty()) {
      // The prefix accepts both the stored token "at" and the renewed "at2".
      EXPECT_EQ(calls.back().Header("Authorization").rfind("Bearer at", 0), 0u);
    }
  }

  // A server that cannot be reached fails the check; plain whoami never asks.
  TwEnv t;
  t.SetEndpoints("http://127.0.0.1:9/", "http://127.0.0.1:9");
  writeSession(t, R"({"access_token":"at","velmora_id":"V"})");
  auto r = t.Run({"whoami", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: sign-in check failed: could not reach the auth server", 0), 0u) << r.err;
  // The same session and closed port now give success, since without --check the summary needs no
  // server.
  EXPECT_EQ(t.Run({"whoami"}).exit_code, 0);
}

}  // namespace
}  // namespace tw::test
