/*
 * Checks how a session's tokens are kept usable: reading their expiry, putting them on requests,
 * renewing them at the auth server, and keeping two processes from renewing at once. The renewal
 * tests share a fixture that moves the session and lock files into a temporary directory and
 * points the login URL at a local fake server. They then compare four things: the config in
 * memory, the saved file, the lock file and the recorded requests. Newer tokens are picked up from
 * the saved file, so the tests about competing processes depend on what is saved before or during
 * the call.
 */
#include "cmd/shared/auth_refresh.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.h"
#include "fake_server.h"
#include "jwt.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using test::FakeServer;
using test::JWTExpiringIn;
using test::MakeJWT;
using test::ReadFileOrEmpty;
using test::Reply;

// The result is exp in whole seconds, with 0 for anything unusable, so an exp of 0 cannot be told
// from a missing one. Fractions are cut toward zero, which makes -5.7 into -5 and not -6, and a
// numeric string is not converted. The token must have exactly three parts: the four-part row
// carries a valid exp of 1 and still gives 0.
TEST(TokenExpiry, ReadsExpOnly) {
  struct Case {
    std::string name;
    std::string token;
    int64_t want;
  } cases[] = {
      {"plain", MakeJWT(R"({"exp":1700000000})"), 1700000000},
      {"fraction truncated", MakeJWT(R"({"exp":1700000000.9})"), 1700000000},
      {"negative fraction toward zero", MakeJWT(R"({"exp":-5.7})"), -5},
      {"no exp", MakeJWT(R"({"sub":"u"})"), 0},
      {"exp zero", MakeJWT(R"({"exp":0})"), 0},
      {"exp string", MakeJWT(R"({"exp":"1700000000"})"), 0},
      {"payload not json", MakeJWT("nope"), 0},
      {"payload array", MakeJWT("[1]"), 0},
      {"two parts", "a.b", 0},
      {"four parts", MakeJWT(R"({"exp":1})") + ".x", 0},
      {"empty", "", 0},
      {"padding rejected", test::Base64URL("{}") + "." + test::Base64URL(R"({"exp":17})") + "==.s", 0},
      {"standard alphabet rejected", "a.+/8.s", 0},
  };
  // The payload of the padding row is ten bytes long, for which == is the correct base64 padding,
  // so that row gives 0 because of the padding alone.
  for (const auto& c : cases) EXPECT_EQ(tokenExpiry(c.token), c.want) << c.name;
}

TEST(AuthHeaders, BearerAndAccountHeader) {
  config::Config cfg;
  cfg.AccessToken = "plain-token";
  cfg.VelmoraID = "V-1";
  http::Request req;
  req.headers.Set("Authorization", "Bearer old");
  // Authorization is overwritten, while an account header that the request already carries is
  // kept, as the second request shows.
  setAuthHeaders(&cfg, req);
  EXPECT_EQ(req.headers.Get("Authorization"), "Bearer plain-token");
  EXPECT_EQ(req.headers.Get("X-Velmora-ID"), "V-1");

  http::Request own;
  own.headers.Set("X-Velmora-ID", "mine");
  // An API key stored as the access token must not be sent as a bearer token.
  cfg.AccessToken = "twk_secretkey";
  setAuthHeaders(&cfg, own);
  EXPECT_FALSE(own.headers.Has("Authorization"));
  EXPECT_EQ(own.headers.Get("X-Velmora-ID"), "mine");

  http::Request none;
  setAuthHeaders(nullptr, none);
  EXPECT_TRUE(none.headers.items().empty());
}

TEST(AuthHeaders, UserAgentAndDeviceName) {
  auto host = platform::HostName();
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(cliUserAgent(), "tw-cli (" + *host + ")");
  // Only the device name has a fallback for an empty host name; the user agent would then read
  // "tw-cli ()".
  EXPECT_EQ(deviceName(), host->empty() ? "tw-cli" : "tw-cli on " + *host);
}

class RenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must be set before a test saves a config, or the real session file would be written.
    scope.Set("XDG_CONFIG_HOME", dir / "xdg");
    // The added slash checks that the address and path are joined without doubling it, since the
    // replies are registered for /v1/auth/refresh.
    cfg.LoginURL = auth.url() + "/";
    cfg.TarnwickDeploymentManager = "http://127.0.0.1:9";
    cfg.VelmoraID = "V-1";
  }
  std::string sessionPath() { return dir / "xdg/tw/config.json"; }
  std::string lockPath() { return dir / "xdg/tw/refresh.lock"; }

  // Members are destroyed in reverse order, so the environment stops pointing into the directory
  // before the directory object goes.
  test::TempDir dir;
  test::ScopedEnv scope;
  FakeServer auth;
  config::Config cfg;
};

// Thirty seconds of remaining life counts as due. The request identifies itself by the old refresh
// token in its body and carries no Authorization header, and the new pair must reach both the
// config and the file.
TEST_F(RenewalTest, DueTokenIsRenewedAndSaved) {
  std::string fresh = JWTExpiringIn(3600);
  auth.OnReply("POST", "/v1/auth/refresh",
               Reply::Json(200, R"({"data":{"access_token":")" + fresh + R"(","refresh_token":"r2"}})"));
  cfg.AccessToken = JWTExpiringIn(30);
  cfg.RefreshToken = "r1";
  EnsureFreshToken(&cfg);
  EXPECT_EQ(cfg.AccessToken, fresh);
  EXPECT_EQ(cfg.RefreshToken, "r2");
  auto reqs = auth.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), cliUserAgent());
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_NE(ReadFileOrEmpty(sessionPath()).find("\"refresh_token\": \"r2\""), std::string::npos);
  EXPECT_EQ(test::FileMode(sessionPath()), 0600);
  EXPECT_FALSE(test::PathExists(lockPath()));
}

TEST_F(RenewalTest, TokensThatNeedNoRenewal) {
  auth.OnReply("POST", "/v1/auth/refresh", Reply::Json(500, "{}"));
  // With 66 seconds left a token is not yet due; the extra five leave room for a slow run. The
  // other two have no readable expiry and are left alone.
  for (const std::string& token : {JWTExpiringIn(61 + 5), std::string("opaque"), std::string("")}) {
    cfg.AccessToken = token;
    cfg.RefreshToken = "r1";
    EnsureFreshToken(&cfg);
  }
  cfg.RefreshToken.clear();
  cfg.AccessToken = JWTExpiringIn(10);  // due, but nothing to renew with
  EnsureFreshToken(&cfg);
  EXPECT_TRUE(auth.requests().empty());
}

// Only the 403 clears the tokens; after other failures the old pair stays, so a later attempt
// remains possible. A 200 is a success only if a token can be read from it. The padding alone in
// the oversized row is 1 << 20 = 1048576 bytes, and that reply fails although it contains a token.
TEST_F(RenewalTest, RefreshOutcomes) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // empty: success
    std::string access_after;
    std::string refresh_after;
  } cases[] = {
      {"token only keeps old refresh token", Reply::Json(200, R"({"data":{"token":"t-new"}})"), "", "t-new", "r1"},
      {"200 without token", Reply::Json(200, R"({"data":{}})"), "token refresh failed: HTTP 200", "old", "r1"},
      {"server error", Reply::Json(500, "oops"), "token refresh failed: HTTP 500", "old", "r1"},
      {"rejected", Reply::Json(403, "{}"), "session expired or revoked. Run 'tw login' to authenticate again", "", ""},
      {"conflict with nobody newer", Reply::Json(409, "{}"), "token refresh conflict; please retry", "old", "r1"},
      {"oversized reply", Reply::Json(200, R"({"data":{"token":"x"},"pad":")" + std::string(1 << 20, 'p') + "\"}"),
       "token refresh failed: HTTP 200", "old", "r1"},
  };
  for (auto& c : cases) {
    cfg.AccessToken = "old";
    cfg.RefreshToken = "r1";
    cfg.User.Email = "e@x.example";
    // The file is rewritten for each row because the rejected one removes its tokens. It holds the
    // same pair as cfg, so there is nothing newer to adopt.
    ASSERT_FALSE(cfg.Save().has_value());
    auth.OnReply("POST", "/v1/auth/refresh", c.reply);
    auto err = RefreshAccessToken(&cfg);
    EXPECT_EQ(err ? err->message() : "", c.error) << c.name;
    EXPECT_EQ(cfg.AccessToken, c.access_after) << c.name;
    EXPECT_EQ(cfg.RefreshToken, c.refresh_after) << c.name;
    if (c.name == "rejected") {
      EXPECT_TRUE(err->Is(base::ErrorKind::SessionExpired));
      // Rejection drops the tokens from the file but keeps the rest of the record, such as the
      // email.
      std::string file = ReadFileOrEmpty(sessionPath());
      EXPECT_EQ(file.find("access_token"), std::string::npos);
      EXPECT_EQ(file.find("refresh_token"), std::string::npos);
      EXPECT_NE(file.find("e@x.example"), std::string::npos);
    }
    EXPECT_FALSE(test::PathExists(lockPath())) << c.name;
  }
}

// The file first holds the old pair, so the request goes out, and the handler replaces it before
// answering 409. Success therefore shows that the file is read again after the conflict.
TEST_F(RenewalTest, ConflictAdoptsTheWinnersPair) {
  config::Config other = cfg;
  other.AccessToken = "winner-access";
  other.RefreshToken = "winner-refresh";
  auth.On("POST", "/v1/auth/refresh", [&](const test::RecordedRequest&) {
    // The other process saves its pair while our request is in flight.
    EXPECT_FALSE(other.Save().has_value());
    return Reply::Json(409, "{}");
  });
  cfg.AccessToken = "old";
  cfg.RefreshToken = "r1";
  ASSERT_FALSE(cfg.Save().has_value());
  EXPECT_FALSE(RefreshAccessToken(&cfg).has_value());
  EXPECT_EQ(cfg.AccessToken, "winner-access");
  EXPECT_EQ(cfg.RefreshToken, "winner-refresh");
}

// The saved token has an hour left and the one in memory five seconds, so the saved pair is taken
// over and the server is never asked.
TEST_F(RenewalTest, WaiterAdoptsFreshTokensWithoutARequest) {
  config::Config saved = cfg;
  saved.AccessToken = JWTExpiringIn(3600);
  saved.RefreshToken = "r2";
  ASSERT_FALSE(saved.Save().has_value());
  cfg.AccessToken = JWTExpiringIn(5);
  cfg.RefreshToken = "r1";
  EXPECT_FALSE(RefreshAccessToken(&cfg).has_value());
  EXPECT_EQ(cfg.AccessToken, saved.AccessToken);
  EXPECT_EQ(cfg.RefreshToken, "r2");
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(RenewalTest, StaleLockIsTakenOver) {
  // This content names no host, so the holder cannot be judged dead; the age of 31 seconds set
  // below is what makes the lock stale.
  dir.Write("xdg/tw/refresh.lock", "99999\n", 0600);
  std::filesystem::last_write_time(lockPath(),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::seconds(31));
  auto release = acquireRefreshLock();
  ASSERT_TRUE(release.ok());
  EXPECT_EQ(ReadFileOrEmpty(lockPath()), std::to_string(platform::ProcessID()) + "\n" + *platform::HostName() + "\n");
  EXPECT_EQ(test::FileMode(lockPath()), 0600);
  (*release)();
  EXPECT_FALSE(test::PathExists(lockPath()));
}

// A process ID that has just ended.
int64_t deadPID() {
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush its copied output buffers.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // waitpid has reaped the child, so it is not left as a zombie, which would still count as an
  // existing process. The system may reuse the number later.
  return pid;
}

TEST_F(RenewalTest, LockOfADeadHolderIsTakenOverAtOnce) {
  const std::string host = *platform::HostName();
  const int64_t dead = deadPID();
  dir.Write("xdg/tw/refresh.lock", std::to_string(dead) + "\n" + host + "\n", 0600);  // fresh, not stale
  auto release = acquireRefreshLock();
  ASSERT_TRUE(release.ok()) << release.error().message();
  EXPECT_EQ(ReadFileOrEmpty(lockPath()), std::to_string(platform::ProcessID()) + "\n" + host + "\n");
  (*release)();
  // Nothing of the takeover is left beside the lock.
  for (const auto& e : std::filesystem::directory_iterator(dir / "xdg/tw")) {
    // The directory is scanned because a takeover could leave a file ending in .dead even though
    // the lock itself looks right.
    EXPECT_FALSE(base::HasSuffix(e.path().filename().string(), ".dead")) << e.path();
  }
}

// A holder is dead only if the content gives a valid process ID and this host's name, and no such
// process exists. Every doubtful case is false, because taking a live holder's lock would let two
// processes renew with the same refresh token. Negative numbers are refused, since kill() reads
// them as process groups.
TEST(LockHolder, DeadOnlyWhenThisHostSaysSo) {
  const std::string host = *platform::HostName();
  const std::string dead = std::to_string(deadPID());
  const std::string self = std::to_string(platform::ProcessID());
  struct Case {
    std::string content;
    bool dead;
  } cases[] = {
      {dead + "\n" + host + "\n", true},
      {self + "\n" + host + "\n", false},            // our own
      {"1\n" + host + "\n", false},                  // alive
      {dead + "\n" + host + "-elsewhere\n", false},  // another host's process
      {dead + "\n", false},                          // no host: cannot tell
      {"", false},                                   // still being written
      {"x\n" + host + "\n", false},
      {"-3\n" + host + "\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LockHolderIsDead(c.content), c.dead) << c.content;
}

// Here 400 and 401 both mean a bad key, while 403 is an ordinary failure, unlike in a refresh. The
// refresh token in the reply is not stored, as the key itself can be exchanged again.
TEST_F(RenewalTest, ApiKeyExchange) {
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::Json(200, R"({"data":{"access_token":"from-key","refresh_token":"ignored"}})"), ""},
      {Reply::Json(401, "{}"), "Tarnwick API key is invalid, expired or revoked. Create a new one or run 'tw login'"},
      {Reply::Json(400, "{}"), "Tarnwick API key is invalid, expired or revoked. Create a new one or run 'tw login'"},
      {Reply::Json(403, "{}"), "API key exchange failed: HTTP 403"},
      {Reply::Json(200, "{}"), "API key exchange failed: HTTP 200"},
  };
  for (const auto& c : cases) {
    auth.OnReply("POST", "/v1/auth/token", c.reply);
    cfg.APIKey = "twk_abc";
    cfg.AccessToken = "";
    cfg.RefreshToken = "";
    EnsureFreshToken(&cfg);  // a key without an access token is exchanged at once
    auto err = RefreshAccessToken(&cfg);
    EXPECT_EQ(err ? err->message() : "", c.error);
    EXPECT_EQ(cfg.RefreshToken, "");
    if (c.error.empty()) {
      EXPECT_EQ(cfg.AccessToken, "from-key");
    }
  }
  EXPECT_EQ(auth.requests().back().body, R"({"api_key":"twk_abc"})");
  EXPECT_FALSE(test::PathExists(lockPath()));  // no lock for keys
}

TEST_F(RenewalTest, TransportFailureAndMissingSession) {
  cfg.LoginURL = "http://127.0.0.1:9";
  cfg.RefreshToken = "r1";
  auto err = RefreshAccessToken(&cfg);
  ASSERT_TRUE(err.has_value());
  // Only the start of the message is compared, because the reason after it depends on the system.
  EXPECT_EQ(err->message().rfind("token refresh failed: Post \"http://127.0.0.1:9/v1/auth/refresh\": ", 0), 0u)
      << err->message();
  // With neither a refresh token nor an API key there is nothing to renew with, and a null config
  // is reported in the same way.
  cfg.RefreshToken.clear();
  EXPECT_TRUE(RefreshAccessToken(&cfg)->Is(base::ErrorKind::SessionExpired));
  EXPECT_TRUE(RefreshAccessToken(nullptr)->Is(base::ErrorKind::SessionExpired));
}

}  // namespace
}  // namespace tw::cmd
