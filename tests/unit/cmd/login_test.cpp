// Login internals: option words, method choice, prompt reading, identity
// claims and replies, the loopback callback server, and the whoami lines.
#include "cmd/login.h"
#include "cmd/shared/auth_refresh.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/whoami.h"
#include "http/http.h"
#include "jwt.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using namespace std::chrono_literals;
using test::MakeJWT;

// Options with the named fields set (token, refresh, email, password,
// method, provider, auth_url).
LoginOptions opts(const std::map<std::string, std::string>& fields) {
  // Fields missing from the map keep their defaults, so an expected value built here also states
  // that the parser must leave the other options alone. A key outside these seven matches no
  // branch and sets nothing.
  LoginOptions o;
  for (const auto& [k, v] : fields) {
    if (k == "token") o.token = v;
    if (k == "refresh") o.refresh_token = v;
    if (k == "email") o.email = v;
    if (k == "password") o.password = v;
    if (k == "method") o.method = v;
    if (k == "provider") o.provider = v;
    if (k == "auth_url") o.authURL = v;
  }
  return o;
}

// All seven fields are compared for each row, so a word that lands in the wrong option fails as
// well. A value starts after the first equals sign (--token=a=b gives a=b). --email and --user
// write one field, as do --auth-url and --login-url, and the later word wins even when its value
// is empty. Names are case-sensitive, and --email has no bare form, so the last row leaves every
// compared field at its default.
TEST(LoginOptions, WordsAreReadLeftToRight) {
  struct Case {
    std::vector<std::string> words;
    LoginOptions want;
  } cases[] = {
      {{"--token=a=b", "--refresh-token=r"}, opts({{"token", "a=b"}, {"refresh", "r"}})},
      {{"--token", "t1", "--email=x"}, opts({{"token", "t1"}, {"email", "x"}})},
      // The bare form takes whatever word follows, and is ignored at the end.
      {{"--token", "--email=x"}, opts({{"token", "--email=x"}})},
      {{"--email=x", "--token"}, opts({{"email", "x"}})},
      {{"--email=a", "--user=b"}, opts({{"email", "b"}})},
      {{"--user=b", "--email="}, opts({{"email", ""}})},
      {{"--password=p", "--method=device", "--provider=github"},
       opts({{"password", "p"}, {"method", "device"}, {"provider", "github"}})},
      {{"--auth-url=u1", "--login-url=u2"}, opts({{"auth_url", "u2"}})},
      {{"--TOKEN=x", "--email", "e", "stray"}, {}},
  };
  for (const auto& c : cases) {
    LoginOptions got = ParseLoginOptions(c.words);
    const std::string ctx = base::Join(c.words, " ");
    EXPECT_EQ(got.token, c.want.token) << ctx;
    EXPECT_EQ(got.refresh_token, c.want.refresh_token) << ctx;
    EXPECT_EQ(got.email, c.want.email) << ctx;
    EXPECT_EQ(got.password, c.want.password) << ctx;
    EXPECT_EQ(got.method, c.want.method) << ctx;
    EXPECT_EQ(got.provider, c.want.provider) << ctx;
    EXPECT_EQ(got.authURL, c.want.authURL) << ctx;
  }
  // A help word taken as the token's value is a token (help words are
  // read before the command runs, see the front end's tests).
  EXPECT_EQ(ParseLoginOptions({"--token", "-h"}).token, "-h");
}

// A token that is not empty decides alone: after surrounding spaces are ignored, the lower-case
// prefix twk_ means an API key and other text a plain token, even when an email is given. Without
// a token, an email or password beats the method word, so email plus method=device gives
// Credentials. Method words match exactly; "Device" and "oauth" both end at Browser.
TEST(LoginOptions, MethodChoice) {
  struct Case {
    LoginOptions opts;
    std::string token;
    LoginMethod want;
  } cases[] = {
      {{}, "  twk_abc ", LoginMethod::APIKey},
      {opts({{"email", "e"}}), "twk_abc", LoginMethod::APIKey},
      {{}, "eyJ.x.y", LoginMethod::Token},
      {{}, "TWK_abc", LoginMethod::Token},
      {opts({{"email", "e"}}), "", LoginMethod::Credentials},
      {opts({{"password", "p"}}), "", LoginMethod::Credentials},
      {opts({{"method", "credentials"}}), "", LoginMethod::Credentials},
      {opts({{"email", "e"}, {"method", "device"}}), "", LoginMethod::Credentials},
      {opts({{"method", "device"}}), "", LoginMethod::Device},
      {opts({{"method", "Device"}}), "", LoginMethod::Browser},
      {opts({{"method", "oauth"}}), "", LoginMethod::Browser},
      {{}, "", LoginMethod::Browser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseLoginMethod(c.opts, c.token), c.want) << c.token << "/" << c.opts.method;
  }
}

// The flags sit at indexes 2 to 8. Index 23 must be a space and index 24 must not be, which puts
// each description in column 25 counted from one. The --token flag is 23 characters wide with its
// indent and gets one space, while --auth-url is 18 wide and gets six.
TEST(LoginHelp, FlagDescriptionsStartAtColumn25) {
  auto lines = base::Split(LoginHelpText(), "\n");
  ASSERT_EQ(lines.size(), 10u);  // nine lines and the final line feed
  EXPECT_EQ(lines[0], "Usage: tw login [flags]");
  EXPECT_EQ(lines[1], "Flags:");
  EXPECT_EQ(lines[2], "  --token=<jwt|twk_key> Authenticate with an API key (twk_..., recommended for CI) or a JWT");
  for (size_t i = 2; i < 9; ++i) {
    // This has to be an ASSERT, because the checks below index up to position 24 of the line.
    ASSERT_GT(lines[i].size(), 25u) << lines[i];
    EXPECT_EQ(lines[i].substr(0, 4), "  --") << lines[i];
    EXPECT_EQ(lines[i][23], ' ') << lines[i];
    EXPECT_NE(lines[i][24], ' ') << lines[i];
  }
  EXPECT_EQ(lines[8], "  --auth-url=<url>      Override auth server URL");
}

// Successive prompts share one reader, so input that was read ahead for the first answer must
// still be there for the second. Just the line feed is removed: the carriage return and the spaces
// around the password reach the caller. Text that ends without a line feed is an error and not a
// short answer, so "partial" is never returned.
TEST(PromptReader, SharesOneBufferAndNeedsALineFeed) {
  std::istringstream in("me@example.com\r\n  secret  \npartial");
  PromptReader reader(in);
  auto first = reader.ReadLine();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "me@example.com\r");  // the caller trims
  auto second = reader.ReadLine();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "  secret  ");
  auto third = reader.ReadLine();
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(), "EOF");

  std::istringstream empty("");
  PromptReader none(empty);
  EXPECT_FALSE(none.ReadLine().ok());
}

config::Config previousSession() {
  config::Config cfg;
  cfg.VelmoraID = "OLD";
  cfg.User.VelmoraID = "OLD";
  cfg.User.Email = "old@example.com";
  cfg.User.Name = "Old Name";
  cfg.User.Roles = {"old"};
  cfg.User.Username = "olduser";
  return cfg;
}

// The ID comes from the first candidate that is a non-empty string: in the second row velmora_id
// is empty and velmoraId is a number, so user_id gives "U" ahead of userId and sub. Email and name
// follow another rule, where an empty string does replace the old value and a non-string does not.
// A roles array replaces the whole list after empty and non-string entries are dropped. A token
// whose payload cannot be read as an object changes nothing.
TEST(TokenClaims, IdentityFromPayload) {
  struct Case {
    std::string name;
    std::string token;
    std::string id;
    std::string email;
    std::string user_name;
    std::vector<std::string> roles;
  } cases[] = {
      {"sub only", MakeJWT(R"({"sub":"S1"})"), "S1", "old@example.com", "Old Name", {"old"}},
      {"first non-empty id wins",
       MakeJWT(R"({"velmora_id":"","velmoraId":7,"user_id":"U","userId":"X","sub":"S"})"),
       "U",
       "old@example.com",
       "Old Name",
       {"old"}},
      {"velmora_id first", MakeJWT(R"({"sub":"S","velmora_id":"V"})"), "V", "old@example.com", "Old Name", {"old"}},
      {"empty email string replaces", MakeJWT(R"({"email":"","name":"N"})"), "OLD", "", "N", {"old"}},
      {"non-string email ignored",
       MakeJWT(R"({"email":5,"name":null})"),
       "OLD",
       "old@example.com",
       "Old Name",
       {"old"}},
      {"roles filtered",
       MakeJWT(R"({"roles":["admin","",3,"dev"]})"),
       "OLD",
       "old@example.com",
       "Old Name",
       {"admin", "dev"}},
      {"empty roles array clears", MakeJWT(R"({"roles":[]})"), "OLD", "old@example.com", "Old Name", {}},
      {"not a JWT", "opaque-token", "OLD", "old@example.com", "Old Name", {"old"}},
      {"payload not an object", MakeJWT(R"(["sub"])"), "OLD", "old@example.com", "Old Name", {"old"}},
      {"broken base64", "a.%%%.c", "OLD", "old@example.com", "Old Name", {"old"}},
  };
  for (const auto& c : cases) {
    // The claims are applied in place, so each row needs a new record or it would see the roles
    // and names of the row before.
    config::Config cfg = previousSession();
    ApplyTokenClaims(&cfg, c.token);
    // The ID is stored twice, at the top level and under User, and both copies must agree.
    EXPECT_EQ(cfg.VelmoraID, c.id) << c.name;
    EXPECT_EQ(cfg.User.VelmoraID, c.id) << c.name;
    EXPECT_EQ(cfg.User.Email, c.email) << c.name;
    EXPECT_EQ(cfg.User.Name, c.user_name) << c.name;
    EXPECT_EQ(cfg.User.Roles, c.roles) << c.name;
    EXPECT_EQ(cfg.User.Username, "olduser") << c.name;
  }
}

// The reply is read from one object only, never from a mix. In the first row data has an ID, so
// its empty email keeps the old address instead of falling back to t@x. In the second row data has
// no ID, so its d@x is passed over and the top level is used. Unlike token claims, an empty email
// or an empty roles array here keeps what the record had.
TEST(IdentityReply, DataSetWinsOnlyWithAnIdentifier) {
  struct Case {
    std::string name;
    std::string reply;
    std::string id;
    std::string email;
    std::string user_name;
    std::vector<std::string> roles;
  } cases[] = {
      {"data with id: top level not read",
       R"({"velmora_id":"T","email":"t@x","name":"Top","roles":["t"],
           "data":{"velmora_id":"D","email":"","roles":["d1","d2"]}})",
       "D",
       "old@example.com",
       "Old Name",
       {"d1", "d2"}},
      {"data without id: top level",
       R"({"velmora_id":"T","email":"t@x","name":"Top","roles":["t"],"data":{"email":"d@x"}})",
       "T",
       "t@x",
       "Top",
       {"t"}},
      {"empty values keep the record",
       R"({"velmora_id":"","email":"","roles":[]})",
       "OLD",
       "old@example.com",
       "Old Name",
       {"old"}},
      {"data not an object", R"({"data":"x","name":"Top"})", "OLD", "old@example.com", "Top", {"old"}},
  };
  for (const auto& c : cases) {
    config::Config cfg = previousSession();
    auto parsed = base::ParseJson(c.reply);
    ASSERT_TRUE(parsed.ok()) << c.name;
    ApplyIdentityReply(&cfg, *parsed);
    EXPECT_EQ(cfg.VelmoraID, c.id) << c.name;
    EXPECT_EQ(cfg.User.VelmoraID, c.id) << c.name;
    EXPECT_EQ(cfg.User.Email, c.email) << c.name;
    EXPECT_EQ(cfg.User.Name, c.user_name) << c.name;
    EXPECT_EQ(cfg.User.Roles, c.roles) << c.name;
  }
}

// A request that got no response is reported with status -1 and the error text in body, so callers
// can compare failures and HTTP statuses in the same way.
struct Fetched {
  int status = 0;
  std::string content_type;
  std::string body;
};

Fetched fetch(const std::string& method, const std::string& url) {
  http::Request req;
  req.method = method;
  req.url = url;
  // The client is a temporary that is destroyed at the end of this statement, so the response has
  // to remain readable without it.
  auto res = http::HttpClient(10s).Send(req);
  if (!res) return {-1, "", res.error().message()};
  Fetched f{(*res)->status(), (*res)->headers().Get("Content-Type"), ""};
  // If the body cannot be read, the status is still returned and body stays empty.
  if (auto body = (*res)->ReadAll()) f.body = *body;
  return f;
}

// The server holds at most one token pair, and Wait both returns it and frees the slot. The order
// of fetches and waits below is therefore part of the test: two callbacks before a Wait compete,
// while one sent after it is accepted.
TEST(CallbackServer, ExactRouteConfirmationPageAndFirstPairWins) {
  CallbackServer server;
  auto port = server.Start();
  ASSERT_TRUE(port.ok()) << port.error().message();
  const std::string base = "http://127.0.0.1:" + std::to_string(*port);

  // Without a token: the page, and nothing for the login.
  auto page = fetch("GET", base + "/callback?refresh_token=r0");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<h2>Tarnwick CLI Authenticated!</h2>"), std::string::npos);
  EXPECT_NE(page.body.find("<p>You may close this tab and return to your terminal.</p>"), std::string::npos);
  // A refresh token alone is not a login, so the wait has to run out; it is kept short because
  // nothing is expected to arrive.
  EXPECT_FALSE(server.Wait(50ms).has_value());

  // The path must equal /callback with no trailing slash or further segment. A token in the query
  // of another path does not help, and the wait that follows confirms that none was delivered.
  for (const char* path : {"/callback/", "/callback/x", "/other?token=t", "/"}) {
    EXPECT_EQ(fetch("GET", base + path).status, 404) << path;
  }
  EXPECT_FALSE(server.Wait(10ms).has_value());

  // Any method; "token" wins over "access_token"; query values are form-decoded.
  auto first = fetch("POST", base + "/callback?access_token=ignored&token=a%2Bb+c&refresh_token=r%3D1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, page.body);
  // This arrives while the first pair still fills the slot. The browser gets the same 200 either
  // way, so only the waits below can show which pair was kept.
  EXPECT_EQ(fetch("GET", base + "/callback?access_token=second").status, 200);

  auto got = server.Wait(5s);
  ASSERT_TRUE(got.has_value());
  // In a%2Bb+c the escape %2B becomes a plus and the bare plus becomes a space, which gives "a+b
  // c".
  EXPECT_EQ(got->access, "a+b c");
  EXPECT_EQ(got->refresh, "r=1");
  EXPECT_FALSE(server.Wait(50ms).has_value()) << "the second pair must have been dropped";

  // Once the slot has been taken, a later pair is accepted again.
  fetch("GET", base + "/callback?access_token=third");
  got = server.Wait(5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->access, "third");
  // A callback without refresh_token yields an empty string, with nothing left over from the first
  // pair.
  EXPECT_EQ(got->refresh, "");

  server.Stop();
  EXPECT_EQ(fetch("GET", base + "/callback").status, -1) << "listener still open after Stop";
}

TEST(BrowserLogin, TimesOutAndClosesTheListener) {
  // A browser is started but never answers: the opener on PATH shows
  // nothing (Windows starts its own URL handler). CI unset: a build job's
  // browser login fails before it waits.
  test::TempDir opener;
  // The script must be executable, and its exit status of 0 makes the launch look successful, so
  // the login goes on to wait.
  opener.Write("xdg-open", "#!/bin/sh\nexit 0\n", 0755);
  test::ScopedEnv env;
#ifdef _WIN32
  const char* listSeparator = ";";
#else
  const char* listSeparator = ":";
#endif
  // The stub's directory goes first so that it is found ahead of an installed xdg-open.
  env.Set("PATH", opener.path() + listSeparator + platform::GetEnvOr("PATH"));
  env.Unset("CI");

  config::Config cfg;
  cfg.LoginURL = "http://127.0.0.1:9";
  testing::internal::CaptureStdout();
  base::Status err = RunOAuthLoginWithin(&cfg, "", 100ms);
  const std::string out = testing::internal::GetCapturedStdout();

  // A base::Status holds a value when there is an error, so has_value() means that the login
  // failed.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "authentication timed out");
  const std::string prefix =
      "Opening browser for authentication:\n  http://127.0.0.1:9/login?redirect=http://127.0.0.1:";
  // rfind with position 0 tests for a prefix. It must hold before the code below cuts the output
  // at prefix.size().
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const std::string port = out.substr(prefix.size(), out.find("/callback") - prefix.size());
  EXPECT_EQ(out.substr(prefix.size() + port.size()), "/callback\n");
  EXPECT_EQ(fetch("GET", "http://127.0.0.1:" + port + "/callback").status, -1);
}

// Re-reads TZ when the test ends, after ScopedEnv has put it back.
struct TzReset {
  ~TzReset() { tzset(); }
};

TEST(Whoami, LinesForSessions) {
  // Locals are destroyed in reverse order, so reset has to be declared before env for its tzset()
  // to see the restored TZ.
  TzReset reset;
  test::ScopedEnv env;
  env.Set("TZ", "UTC");
  // Changing the variable is not enough, since the C library may keep using the zone it has
  // already loaded.
  tzset();
  const std::time_t exp = 1767225600;  // Thu, 01 Jan 2026 00:00:00 UTC
  config::Config cfg;
  cfg.AccessToken = MakeJWT(R"({"exp":1767225600})");
  cfg.RefreshToken = "r";
  cfg.VelmoraID = "V-1";
  cfg.User.Name = "Ada";
  cfg.User.Email = "ada@example.com";
  cfg.User.Roles = {"admin", "dev"};
  cfg.TarnwickDeploymentManager = "https://a.example,https://b.example";
  EXPECT_EQ(WhoamiText(cfg, exp),
            "Authenticated Tarnwick User:\n"
            "  Velmora ID:   V-1\n"
            "  Name:         Ada\n"
            "  Email:        ada@example.com\n"
            "  Roles:        admin, dev\n"
            "  Manager URL:  https://a.example,https://b.example\n"
            "  Access token: valid until Thu, 01 Jan 2026 00:00:00 UTC\n"
            "  Auto-refresh: enabled\n");
  // The expiry second itself still counts as valid; one second later the same line says expired.
  EXPECT_NE(WhoamiText(cfg, exp + 1).find("  Access token: expired until Thu, 01 Jan 2026 00:00:00 UTC\n"),
            std::string::npos);

  // Empty name, email and roles lose their lines, while the ID and manager lines are printed even
  // when blank. A token whose expiry cannot be read gets no line. The key is cut to its first ten
  // characters, twk_ plus six more.
  config::Config key;
  key.APIKey = "twk_0123456789abcdef";
  key.AccessToken = "not-a-jwt";
  EXPECT_EQ(WhoamiText(key, exp),
            "Authenticated Tarnwick User:\n"
            "  Velmora ID:   \n"
            "  Manager URL:  \n"
            "  Auto-refresh: enabled (API key twk_012345\u2026)\n");
  // A key shorter than the cut is shown whole, with its two-byte letter intact, and still gets the
  // ellipsis.
  key.APIKey = "twk_é";
  EXPECT_NE(WhoamiText(key, exp).find("(API key twk_é\u2026)"), std::string::npos);

  // This token can be decoded but has no exp, so the manager line is followed directly by the
  // auto-refresh line.
  config::Config bare;
  bare.AccessToken = MakeJWT(R"({"sub":"x"})");
  EXPECT_EQ(WhoamiText(bare, exp).substr(WhoamiText(bare, exp).find("  Manager")),
            "  Manager URL:  \n"
            "  Auto-refresh: disabled (no refresh token; run 'tw login' to enable)\n");

  env.Set("TZ", "America/New_York");
  tzset();
  // The instant is 12:00 UTC, and New York is four hours behind in July, hence 08:00 and EDT.
  EXPECT_EQ(FormatRFC1123Local(1751371200), "Tue, 01 Jul 2025 08:00:00 EDT");
}

}  // namespace
}  // namespace tw::cmd
