// The login command end to end: help, device line, token, API-key,
// credentials and browser logins against a fake auth server on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/json.h"
#include "fake_server.h"
#include "http/http.h"
#include "jwt.h"
#include "terminal.h"
#include "tw_env.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// The expected device name and User-Agent are built from this. The buffer starts zeroed and its
// last byte is held back, so a host name that gets cut off still ends in a zero.
std::string hostName() {
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// A file that does not parse gives a default Json, so the caller never dereferences a failed
// parse.
base::Json session(const TwEnv& t) {
  auto parsed = base::ParseJson(ReadFileOrEmpty(t.SessionFile()));
  return parsed ? *parsed : base::Json();
}

void writeSession(const TwEnv& t, const std::string& json) { t.root.Write("xdg/tw/config.json", json, 0600); }

// A session from an earlier login, with members a new login must replace (tokens, IDs, email,
// login_url) and members it must keep (username and avatar). The adjacent literals join without a
// newline, and one test compares the file with this text exactly.
const char* kPrevious = R"({"refresh_token":"old-refresh","api_key":"twk_old","velmora_id":"OLD",)"
                        R"("user":{"user_id":"u-7","username":"keepme","email":"old@x","avatar":"a.png"},)"
                        R"("login_url":"http://stale","tarnwick_deployment_manager":"http://stale"})";

TEST(Login, HelpAndDeviceTouchNothing) {
  TwEnv t;
  // -h stands after another login flag and still wins: the help is printed and no login begins.
  auto help = t.Run({"login", "--email=x", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out,
            "Usage: tw login [flags]\n"
            "Flags:\n"
            "  --token=<jwt|twk_key> Authenticate with an API key (twk_..., recommended for CI) or a JWT\n"
            "  --refresh-token=<rt>  Refresh token to store with --token (enables auto-refresh)\n"
            "  --email=<email>       Account email or Velmora ID\n"
            "  --password=<pass>     Account password\n"
            "  --method=<method>     oauth | credentials | device\n"
            "  --provider=<prov>     google | github\n"
            "  --auth-url=<url>      Override auth server URL\n");
  EXPECT_EQ(help.err, "");

  // The auth server has no device flow: saying "visit .../activate" and
  // ending with success saved nothing and looked like a login.
  auto device = t.Run({"login", "--method=device", "--auth-url=http://auth.invalid//"});
  EXPECT_EQ(device.exit_code, 1);
  EXPECT_EQ(device.out, "");
  EXPECT_EQ(device.err,
            "Error: device login is not offered by the auth server; sign in with tw login (browser), "
            "tw login --method=credentials, tw login --token=<token|API key>, or TW_API_KEY\n");
  // Both runs share one environment, so this covers the help as well as the refused device login.
  EXPECT_FALSE(PathExists(t.SessionFile()));
}

// Identity fields are taken one by one, first from the server's reply and then from the token's
// claims. In the second case the reply has an ID and a name but no email or roles, so T-1 and Top
// are joined by claims@x and role c. Where the reply has a data member, that beats the top level:
// D-1, not TOP. A body sent with status 500 is not used, so the ID stays S-1 and not NO.
TEST(Login, TokenVerifiedAgainstIdentity) {
  const std::string token = MakeJWT(R"({"sub":"S-1","email":"claims@x","name":"Claim","roles":["c"]})");
  struct Case {
    std::string name;
    std::optional<Reply> me;  // nullopt: the auth server is unreachable
    std::string out;
    std::string id;
    std::string email;
    std::string user_name;
    std::vector<std::string> roles;
    // Text containing "(...)" is a pattern: the loop below compares what stands before and after
    // the dots. Other text must match exactly, and the default means no warning.
    std::string err = "";
  } cases[] = {
      {"identity in data",
       Reply::Json(200, R"({"velmora_id":"TOP","email":"top@x",
                            "data":{"velmora_id":"D-1","email":"d@x","name":"Dee","roles":["admin","dev"]}})"),
       "Login successful! Authenticated as d@x (Velmora ID: D-1)\n",
       "D-1",
       "d@x",
       "Dee",
       {"admin", "dev"}},
      {"identity at the top level",
       Reply::Json(200, R"({"velmora_id":"T-1","name":"Top"})"),
       "Login successful! Authenticated as claims@x (Velmora ID: T-1)\n",
       "T-1",
       "claims@x",
       "Top",
       {"c"}},
      // Saved, and said to be unchecked.
      {"identity failed",
       Reply::Json(500, R"({"velmora_id":"NO"})"),
       "Login successful! Authenticated as claims@x (Velmora ID: S-1)\n",
       "S-1",
       "claims@x",
       "Claim",
       {"c"},
       "warning: the auth server could not say whose token this is (HTTP 500); it is saved unchecked\n"},
      {"identity unreadable",
       Reply::Json(200, "{not json"),
       "Login successful! Authenticated as claims@x (Velmora ID: S-1)\n",
       "S-1",
       "claims@x",
       "Claim",
       {"c"},
       "warning: the auth server could not say whose token this is (unreadable reply: invalid JSON); it is "
       "saved unchecked\n"},
      {"identity unreachable",
       std::nullopt,
       "Login successful! Authenticated as claims@x (Velmora ID: S-1)\n",
       "S-1",
       "claims@x",
       "Claim",
       {"c"},
       "warning: the auth server could not say whose token this is (...); it is saved unchecked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth;
    if (c.me) auth.OnReply("GET", "/v1/auth/me", *c.me);
    // Without a reply the address is a closed port, so the request fails in the transport rather
    // than with a status.
    const std::string authURL = c.me ? auth.url() : "http://127.0.0.1:9";
    // The slash added here must be gone from the stored login_url, which is compared with authURL
    // further down.
    t.SetEndpoints(authURL + "/", "http://127.0.0.1:9");
    writeSession(t, kPrevious);

    // Both values are padded with blanks and both ways of passing a flag are used. The stored
    // tokens must be the trimmed ones.
    auto r = t.Run({"login", "--token", " " + token + " ", "--refresh-token=  rt-1 "});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The head ends with the opening parenthesis (dots + 1) and the tail starts with the closing
    // one (dots + 4).
    if (const size_t dots = c.err.find("(...)"); dots != std::string::npos) {
      // The transport's own words stand between the parentheses.
      const std::string head = c.err.substr(0, dots + 1);
      const std::string tail = c.err.substr(dots + 4);
      EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      // Strictly greater, so there is at least one character of reason between the parentheses.
      EXPECT_GT(r.err.size(), head.size() + tail.size()) << r.err;
      // Without std::min an error shorter than the tail would wrap the unsigned subtraction, and
      // substr would throw instead of the check failing.
      EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }

    base::Json s = session(t);
    EXPECT_EQ(base::JsonString(s, "access_token"), token);
    EXPECT_EQ(base::JsonString(s, "refresh_token"), "rt-1");
    // The earlier session held an API key. A token login has to remove it, or the file would carry
    // credentials of two logins.
    EXPECT_FALSE(s.contains("api_key"));
    EXPECT_EQ(base::JsonString(s, "velmora_id"), c.id);
    EXPECT_EQ(base::JsonString(s, "login_url"), authURL);
    const base::Json& user = base::JsonMember(s, "user");
    // The ID is stored twice, as velmora_id at the top level and as velmoraId inside user, and
    // both must agree.
    EXPECT_EQ(base::JsonString(user, "velmoraId"), c.id);
    EXPECT_EQ(base::JsonString(user, "email"), c.email);
    EXPECT_EQ(base::JsonString(user, "name"), c.user_name);
    EXPECT_EQ(base::JsonStringList(user, "roles"), c.roles);
    // Neither the token nor the reply has these two members, so they can only come from the
    // earlier session: user is merged, not replaced.
    EXPECT_EQ(base::JsonString(user, "username"), "keepme");
    EXPECT_EQ(base::JsonString(user, "avatar"), "a.png");
    EXPECT_EQ(FileMode(t.SessionFile()), ModeAsWritten(0600));

    if (c.me) {
      auto me = auth.requests("GET", "/v1/auth/me");
      ASSERT_EQ(me.size(), 1u);
      // The header carries the trimmed token, as the blanks were dropped before the request and
      // not just before saving.
      EXPECT_EQ(me[0].Header("Authorization"), "Bearer " + token);
    }
  }
}

TEST(Login, TheConfirmationNeverShowsAnEmptyIdentity) {
  struct Case {
    std::string claims;
    std::string out;
  } cases[] = {
      {R"({"email":"only@x"})", "Login successful! Authenticated as only@x\n"},
      {R"({"sub":"S-9"})", "Login successful! Authenticated (Velmora ID: S-9)\n"},
      {R"({"scope":"all"})", "Login successful! The token is saved; the account it belongs to is not known yet\n"},
      {"", "Login successful! The token is saved; the account it belongs to is not known yet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    TwEnv t;
    FakeServer auth;
    // The server accepts the token but names nobody, so the confirmation has the claims alone to
    // work with. It leaves out the part it lacks: no "(Velmora ID: )" without an ID and no "as"
    // without an email.
    auth.OnReply("GET", "/v1/auth/me", Reply::Json(200, R"({"success":true})"));
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    // Empty claims stand for a token that is no JWT, which has nothing to decode. It must be saved
    // all the same.
    const std::string token = c.claims.empty() ? "opaque-token" : MakeJWT(c.claims);
    auto r = t.Run({"login", "--token=" + token});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A 200 without an identity still means the token was accepted, so the "saved unchecked"
    // warning must not appear.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(base::JsonString(session(t), "access_token"), token);
  }
}

TEST(Login, ATokenTheAuthServerRefusesIsNoLogin) {
  // These two statuses are a verdict on the token and end the login, unlike the 500 above, after
  // which the token is saved with a warning.
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    TwEnv t;
    FakeServer auth;
    auth.OnReply("GET", "/v1/auth/me", Reply::Json(status, R"({"message":"invalid token"})"));
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    writeSession(t, kPrevious);
    // Read back before the run so that the comparison at the end covers every byte of the file.
    const std::string before = ReadFileOrEmpty(t.SessionFile());
    auto r = t.Run({"login", "--token=garbage"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: token refused by the auth server (HTTP " + std::to_string(status) + ")\n");
    EXPECT_EQ(ReadFileOrEmpty(t.SessionFile()), before);
  }
}

TEST(Login, BlankTokenIsNotALogin) {
  TwEnv t;
  FakeServer auth;
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
  // A key made of blanks counts as given and is then empty once trimmed. The login has to stop
  // there, with no request sent and without turning to the browser.
  t.env["TW_API_KEY"] = "   ";
  auto r = t.Run({"login"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: empty access token\n");
  EXPECT_FALSE(PathExists(t.SessionFile()));
  EXPECT_TRUE(auth.requests().empty());
}

// The twk_ prefix marks the value as an API key, which is exchanged at /v1/auth/token for an
// access token. The key may come from --token or from TW_API_KEY, and --token wins when both are
// set.
TEST(Login, APIKeyFromOptionOrEnvironment) {
  // This exp is the first second of the year 2100, so the token is not expired when the test runs.
  const std::string access = MakeJWT(R"({"velmora_id":"K-1","email":"key@x","exp":4102444800})");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string env_key;
    std::string key;
  } cases[] = {
      {"option with spaces", {"login", "--token=  twk_opt1 "}, "", "twk_opt1"},
      {"environment", {"login", "--refresh-token=ignored"}, "twk_env2", "twk_env2"},
      {"option wins over environment", {"login", "--token", "twk_opt3"}, "twk_env3", "twk_opt3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth;
    auth.OnReply("POST", "/v1/auth/token",
                 Reply::Json(200, R"({"data":{"access_token":")" + access + R"(","refresh_token":"unused"}})"));
    // The reply has a name and nothing else, so the ID and the email in the confirmation come from
    // the claims of the exchanged token.
    auth.OnReply("GET", "/v1/auth/me", Reply::Json(200, R"({"name":"Keyholder"})"));
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    if (!c.env_key.empty()) t.env["TW_API_KEY"] = c.env_key;
    writeSession(t, kPrevious);

    auto r = t.Run(c.words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Login successful! Authenticated as key@x (Velmora ID: K-1)\n");

    auto exchange = auth.requests("POST", "/v1/auth/token");
    ASSERT_EQ(exchange.size(), 1u);
    // The body is the trimmed key and nothing more; "ignored", given as --refresh-token in the
    // second case, is not sent.
    EXPECT_EQ(exchange[0].body, R"({"api_key":")" + c.key + R"("})");
    base::Json s = session(t);
    EXPECT_EQ(base::JsonString(s, "api_key"), c.key);
    EXPECT_EQ(base::JsonString(s, "access_token"), access);
    // Two refresh tokens could have ended up here, the one in the exchange reply and old-refresh
    // from the earlier session. Neither may, because the saved key is what obtains the next access
    // token.
    EXPECT_FALSE(s.contains("refresh_token"));
    EXPECT_EQ(base::JsonString(base::JsonMember(s, "user"), "name"), "Keyholder");
    EXPECT_EQ(FileMode(t.SessionFile()), ModeAsWritten(0600));
  }
}

TEST(Login, RejectedAPIKeyLeavesTheSessionFile) {
  TwEnv t;
  FakeServer auth;
  // The server's word "revoked" does not reach the user as such: the 401 is turned into a fixed
  // message that says what to do next.
  auth.OnReply("POST", "/v1/auth/token", Reply::Json(401, R"({"message":"revoked"})"));
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
  writeSession(t, kPrevious);

  auto r = t.Run({"login", "--token=twk_dead"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Tarnwick API key is invalid, expired or revoked. Create a new one or run 'tw login'\n");
  EXPECT_EQ(ReadFileOrEmpty(t.SessionFile()), kPrevious);
  // The identity is asked for with the exchanged token, so after a refused exchange there is
  // nothing to ask with.
  EXPECT_TRUE(auth.requests("GET", "/v1/auth/me").empty());
}

TEST(Login, CredentialsPromptsAndFallsBackToSecondPath) {
  const std::string access = MakeJWT(R"({"userId":"C-1","email":"me@x"})");
  TwEnv t;
  FakeServer auth;
  // The 404 on the first path makes the client try the second with the same body.
  auth.OnReply("POST", "/v1/auth/login", Reply::Json(404, R"({"message":"no such route"})"));
  // The empty token member must not be taken for the access token: the search has to go on to
  // data.access_token.
  auth.OnReply("POST", "/api/auth/login",
               Reply::Json(200, R"({"token":"","data":{"access_token":")" + access + R"(","refresh_token":"R-9"}})"));
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");

  // Both lines are trimmed at the ends, "  me@x " to "me@x" and " secret pw " to "secret pw",
  // while the blank inside the password stays.
  auto r = t.Run({"login", "--method=credentials"}, "  me@x \n secret pw \n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Enter Email or Velmora ID: Enter Password: "
            "Login successful! Authenticated as me@x (Velmora ID: C-1)\n");

  // The identifier is sent under two names, email and emailOrId.
  const std::string body = R"({"client":"cli","device_name":"tw-cli on )" + hostName() +
                           R"(","email":"me@x","emailOrId":"me@x","password":"secret pw"})";
  auto reqs = auth.requests();
  // Two login attempts and then the identity request. A wrong count has to stop the test before
  // the indexing below.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v1/auth/login");
  EXPECT_EQ(reqs[1].path, "/api/auth/login");
  EXPECT_EQ(reqs[2].path, "/v1/auth/me");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reqs[i].body, body);
    EXPECT_EQ(reqs[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].Header("User-Agent"), "tw-cli (" + hostName() + ")");
    // Login comes before there is a token, so neither attempt may carry one.
    EXPECT_FALSE(reqs[i].HasHeader("Authorization"));
  }
  base::Json s = session(t);
  EXPECT_EQ(base::JsonString(s, "access_token"), access);
  EXPECT_EQ(base::JsonString(s, "refresh_token"), "R-9");
}

// The error text is the message member, or the error member when message is empty, or the trimmed
// body when it is not JSON. The rows without --method show that --email, --password or --user is
// enough to choose this login, and a prompt appears for whichever value was not given.
TEST(Login, CredentialsFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string input;
    Reply reply;  // for both paths
    std::string out;
    std::string err;
    // Two when the credentials were sent, because even a 401 or a 200 without a token leads on to
    // the second path. None when the input ended at a prompt: "partial" has no newline after it,
    // so it is an EOF and not a password.
    size_t requests;
  } cases[] = {
      {"message",
       {"login", "--email=me@x"},
       "pw\n",
       Reply::Json(401, R"({"message":" bad credentials ","error":"e"})"),
       "Enter Password: ",
       "Error: login failed: HTTP 401: bad credentials\n",
       2},
      {"error member",
       {"login", "--password=pw"},
       "me@x\n",
       Reply::Json(403, R"({"message":"","error":"locked"})"),
       "Enter Email or Velmora ID: ",
       "Error: login failed: HTTP 403: locked\n",
       2},
      {"plain body",
       {"login", "--user=me", "--password=pw"},
       "",
       Reply::Text(500, "  down for maintenance\n"),
       "",
       "Error: login failed: HTTP 500: down for maintenance\n",
       2},
      {"success without token",
       {"login", "--email=me", "--password=pw"},
       "",
       Reply::Json(200, R"({"data":{"refresh_token":"r"}})"),
       "",
       "Error: login failed: no access token in response\n",
       2},
      {"password input ends",
       {"login", "--method=credentials"},
       "me@x\npartial",
       Reply::Json(200, "{}"),
       "Enter Email or Velmora ID: Enter Password: ",
       "Error: failed to read password: EOF\n",
       0},
      {"no input",
       {"login", "--method=credentials"},
       "",
       Reply::Json(200, "{}"),
       "Enter Email or Velmora ID: ",
       "Error: failed to read email/velmora ID: EOF\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth;
    auth.OnReply("POST", "/v1/auth/login", c.reply);
    auth.OnReply("POST", "/api/auth/login", c.reply);
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    auto r = t.Run(c.words, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(auth.requests().size(), c.requests);
    EXPECT_FALSE(PathExists(t.SessionFile()));
  }
}

TEST(Login, CredentialsUnreachableNamesTheLastError) {
  TwEnv t;  // every endpoint is a closed loopback port
  auto r = t.Run({"login", "--email=me", "--password=pw"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: login failed: ", 0), 0u) << r.err;
  // Both paths fail here, and the error has to name the second one, which was tried last.
  EXPECT_NE(r.err.find("/api/auth/login"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pw"), std::string::npos) << "password leaked: " << r.err;
}

// Runs tw with a pseudo-terminal as its standard streams. Each step waits for
// a text in the output (and, when asked, for echo to be off) and then types.
struct TypedInput {
  // Searched for in all output since the start, not just what is new, so each step needs a text
  // that has not been shown before it is due.
  std::string wait_for;
  // Set for passwords: text typed before the program has switched echo off would appear in the
  // output and fail the test for the wrong reason.
  bool echo_off = false;
  std::string typed;
};

struct PtyResult {
  // Stays -1 when the fork fails or the program is still running at the deadline.
  int exit_code = -1;
  std::string out;
};

PtyResult runInTerminal(const TwEnv& t, const std::vector<std::string>& args, const std::vector<TypedInput>& steps) {
  // The two string vectors own the text that argv and envp point into. They are filled completely
  // before the first pointer is taken, as growing them later would leave the pointers dangling.
  std::vector<std::string> argvStore = {t.binary};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  // The child gets exactly the test's environment and inherits nothing from the one running the
  // tests.
  for (const auto& [k, v] : t.env) envStore.push_back(k + "=" + v);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  // The child gets the terminal's other end as its standard input, output and error. All strings
  // were built beforehand, so the child has little left to do before execve.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // _exit rather than exit, so the forked copy of the test program does not flush buffers or run
    // handlers that belong to the parent.
    if (chdir(t.work.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  PtyResult result;
  if (pid < 0) return result;

  // Reads at most one chunk and waits up to ms milliseconds for it. False means that nothing came
  // in time or that the terminal is closed; the caller tells the two apart by asking for the
  // child.
  auto readSome = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has gone
    result.out.append(buf, static_cast<size_t>(n));
    return true;
  };
  for (const auto& step : steps) {
    // One limit for both waits of a step. When it passes, the text is typed anyway and the
    // expectations of the test report what went wrong.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (result.out.find(step.wait_for) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      readSome(100);
    }
    while (step.echo_off && std::chrono::steady_clock::now() < deadline) {
      termios tio{};
      // The settings belong to the terminal and not to one end of it, so the change made by the
      // child can be seen through the master.
      if (tcgetattr(master, &tio) == 0 && (tio.c_lflag & ECHO) == 0) break;
      std::this_thread::sleep_for(5ms);
    }
    if (write(master, step.typed.data(), step.typed.size()) < 0) break;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The child is asked for only once the output has been quiet for 200 ms. WNOHANG keeps a
    // program that is still working from blocking the loop past its deadline.
    if (!readSome(200)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Collects what the child wrote between the last read and its end.
        while (readSome(50)) {
        }
        // A death by signal is reported as a shell does, so SIGINT, number 2, gives 130.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
    }
  }
  // Still -1 means the child was never reaped. It is killed and waited for, so that no process
  // outlives the test.
  if (result.exit_code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return result;
}

TEST(Login, PasswordTypedAtATerminalIsNotEchoed) {
  const std::string access = MakeJWT(R"({"sub":"P-1","email":"tty@x"})");
  TwEnv t;
  FakeServer auth;
  // This reply has the access token in a top-level token member, the other place the login looks
  // besides data.access_token.
  auth.OnReply("POST", "/v1/auth/login", Reply::Json(200, R"({"token":")" + access + R"("})"));
  auth.OnReply("GET", "/v1/auth/me", Reply::Json(200, R"({"velmora_id":"P-1","email":"tty@x"})"));
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");

  auto r = runInTerminal(
      t, {"login", "--method=credentials"},
      {{"Enter Email or Velmora ID: ", false, "tty@x\n"}, {"Enter Password: ", true, "hunter2-secret\n"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The email is echoed by the terminal as it is typed, which shows that echo was on until the
  // password prompt.
  EXPECT_NE(r.out.find("Enter Email or Velmora ID: tty@x\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << "password echoed: " << r.out;
  // The prompt's line must end although the password typed after it is not shown, or the
  // confirmation would follow on the same line.
  EXPECT_NE(r.out.find("Enter Password: \r\nLogin successful! Authenticated as tty@x (Velmora ID: P-1)\r\n"),
            std::string::npos)
      << r.out;
  auto reqs = auth.requests("POST", "/v1/auth/login");
  ASSERT_EQ(reqs.size(), 1u);
  // Proves that the password was read and sent, so its absence from the output is not just lost
  // input.
  EXPECT_NE(reqs[0].body.find(R"("password":"hunter2-secret")"), std::string::npos);
}

struct Fetched {
  int status = 0;
  std::string body;
};

// A request that gets no response gives status -1 with the error text as body, which no HTTP
// status can be mistaken for. If just reading the body fails, the status is kept and the body is
// empty.
Fetched fetch(const std::string& url) {
  http::Request req;
  req.url = url;
  auto res = http::HttpClient(10s).Send(req);
  if (!res) return {-1, res.error().message()};
  Fetched f{(*res)->status(), ""};
  if (auto body = (*res)->ReadAll()) f.body = *body;
  return f;
}

// Where no one can answer a browser (a CI job, or no browser to start and
// no terminal), the browser login fails at once, naming the other ways.
TEST(Login, ABrowserLoginWithNoOneAtABrowserFailsAtOnce) {
  // Both errors end with the same advice, so it is written once.
  const std::string ways = "sign in with --email and --password, with --token, or with TW_API_KEY\n";
  struct Case {
    std::string name;
    bool ci;
    std::string out, err;
  } cases[] = {
      {"CI is set", true, "", "Error: a browser login needs a person at a browser, and CI is set: " + ways},
      {"no browser, no terminal", false, "Opening browser for authentication:\n",
       "Error: no browser could be started (exec: \"xdg-open\": executable file not found in $PATH): " + ways},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // tw.exe starts the system's URL handler, which is always there.
    if (!c.ci && TestingWindows()) continue;
    TwEnv t;
    FakeServer auth;
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    TempDir bin;
    // An empty directory is the whole PATH, so xdg-open cannot be found even on a machine that has
    // it.
    t.env["PATH"] = bin.path();
    if (c.ci) t.env["CI"] = "true";
    const auto started = std::chrono::steady_clock::now();
    auto r = t.Run({"login"});
    // The right error after a long wait would still be wrong, so the time is bounded too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(r.exit_code, 1);
    // The URL line that follows holds a callback port that changes from run to run, so the
    // comparison stops after the opening line.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(PathExists(t.SessionFile()));
    EXPECT_TRUE(auth.requests().empty());
  }
}

TEST(Login, AtATerminalWithoutABrowserItSaysSoAndWaits) {
  if (TestingWindows()) GTEST_SKIP() << "a pseudo-terminal is a POSIX test";
  TwEnv t;
  FakeServer auth;
  t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
  TempDir bin;  // no browser opener on PATH
  t.env["PATH"] = bin.path();
  // It starts with the parenthesis that closes the reason, so the expectation below can write the
  // reason and append this.
  const std::string handHint = "); open the URL above by hand.";
  // Interrupted once it has said so: it was waiting for the browser.
  const std::string shown = RunOnTerminal(t.binary, {"login"}, t.env, t.work, "", {{handHint, "\x03"}});
  EXPECT_EQ(shown.find("killed"), std::string::npos) << shown;
  // The match stops at the colon because the callback port differs in each run.
  EXPECT_NE(shown.find("Opening browser for authentication:\r\n  " + auth.url() + "/login?redirect=http://127.0.0.1:"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("No browser could be started (exec: \"xdg-open\": executable file not found in $PATH" +
                       handHint + "\r\n"),
            std::string::npos)
      << shown;
  // The same missing browser is an error without a terminal. Here a person can open the URL, so it
  // must stay a notice.
  EXPECT_EQ(shown.find("Error:"), std::string::npos) << shown;
  EXPECT_FALSE(PathExists(t.SessionFile()));
}

// The test reads the login URL that tw prints, takes the callback address out of it and plays the
// auth server's page by requesting that address itself.
TEST(Login, BrowserCallbackCompletesTheLogin) {
  const std::string access = MakeJWT(R"({"velmora_id":"B-1","email":"b@x"})");
  struct Case {
    std::string name;
    std::string provider;
    bool opener;
    std::string path;  // login page path on the auth server
  } cases[] = {
      {"default page, browser opener present", "", true, "/login"},
      {"provider page, an opener that shows nothing", "github", false, "/v1/auth/oauth/github/login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwEnv t;
    FakeServer auth;
    // The identity request fails with 404, so the ID and the email in the confirmation come from
    // the claims of the token.
    auth.OnReply("GET", "/v1/auth/me", Reply::Json(404, "{}"));
    t.SetEndpoints(auth.url(), "http://127.0.0.1:9");
    TempDir bin;
    if (c.opener) {
      bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + bin.path() + "/opened'\n", 0755);
      t.env["PATH"] = bin.path() + ":/usr/bin:/bin";
    } else {
      // Started, but no page appears: the test plays the browser.
      bin.Write("xdg-open", "#!/bin/sh\nexit 0\n", 0755);
      t.env["PATH"] = bin.path();
    }

    std::vector<std::string> words = {"login"};
    if (!c.provider.empty()) words.push_back("--provider=" + c.provider);
    // The program has to keep running while the test reads its output and calls back, so it is
    // started here and waited for at the end.
    LiveProcess p(t.Options(words));
    // The URL ends in /callback, so by then both lines are complete.
    std::string out = p.ReadStdoutUntil("/callback\n", 20s);
    const std::string prefix =
        "Opening browser for authentication:\n  " + auth.url() + c.path + "?redirect=http://127.0.0.1:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    // Second line: two spaces, then the login page URL ending in the callback URL.
    const std::string loginURL = out.substr(out.find('\n') + 3, out.size() - out.find('\n') - 4);
    // "redirect=" is 9 characters long, and the callback URL is everything after it.
    const std::string callbackURL = loginURL.substr(loginURL.find("redirect=") + 9);
    ASSERT_TRUE(callbackURL.ends_with("/callback")) << callbackURL;

    if (c.opener) {
      std::string opened;
      // The opener is a separate process and may write its file after tw has printed the URL, so
      // the test looks up to 200 times, 50 ms apart, about 10 seconds.
      for (int i = 0; i < 200 && opened.empty(); ++i) {
        opened = ReadFileOrEmpty(bin / "opened");
        if (opened.empty()) std::this_thread::sleep_for(50ms);
      }
      EXPECT_EQ(opened, loginURL + "\n");
    }

    // A callback without a token gets the page but must not end the login: the two requests after
    // it still need the server.
    auto bare = fetch(callbackURL);
    EXPECT_EQ(bare.status, 200);
    EXPECT_NE(bare.body.find("Tarnwick CLI Authenticated!"), std::string::npos);
    // The path has to match exactly: "/callbackx" is refused even with a token in the query.
    EXPECT_EQ(fetch(callbackURL + "x?token=t").status, 404);
    // This is the request that completes the login, with both tokens in the query.
    EXPECT_EQ(fetch(callbackURL + "?access_token=" + access + "&refresh_token=RB").status, 200);

    auto r = p.Wait(30s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The confirmation is all that is added to the two lines read earlier.
    EXPECT_EQ(r.out, out + "Login successful! Authenticated as b@x (Velmora ID: B-1)\n");
    base::Json s = session(t);
    EXPECT_EQ(base::JsonString(s, "access_token"), access);
    EXPECT_EQ(base::JsonString(s, "refresh_token"), "RB");
    // A status of -1 means the connection itself failed, so nothing is left on the port once the
    // login is over.
    EXPECT_EQ(fetch(callbackURL).status, -1) << "callback server still listening";
  }
}

}  // namespace
}  // namespace tw::test
