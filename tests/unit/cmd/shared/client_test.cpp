#include "cmd/shared/client.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "jwt.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

using test::FakeServer;
using test::Reply;

TEST(ServerURLs, NormalisedDeduplicatedInOrder) {
  test::ScopedEnv scope;
  test::TempDir dir;
  scope.Set("XDG_CONFIG_HOME", dir / "xdg");
  scope.Chdir(dir.path());
  scope.Set("TW_DEPLOYMENT_MANAGER", "https://b.example/");
  config::SetDMOverride("a.example/, https://b.example,a.example");
  config::Config cfg;
  cfg.TarnwickDeploymentManager = "https://b.example,http://c.example//, ,C.example";
  // The servers named on the command line are the whole list.
  EXPECT_EQ(*GetDeploymentManagerURLs(&cfg), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  config::SetDMOverride("");
  EXPECT_EQ(*GetDeploymentManagerURLs(&cfg),
            (std::vector<std::string>{"https://b.example", "http://c.example", "https://C.example"}));
  EXPECT_EQ(*GetDeploymentManagerURLs(nullptr), (std::vector<std::string>{"https://b.example"}));

  EXPECT_EQ(getNormalizedServerURL("  http://x.example/// "), "http://x.example");
  // A scheme in capitals is still the scheme, never the start of a host name.
  EXPECT_EQ(getNormalizedServerURL("HTTP://x.example"), "http://x.example");
  EXPECT_EQ(getNormalizedServerURL("Https://x.example/"), "https://x.example");
  EXPECT_EQ(getNormalizedServerURL("localhost:8443"), "https://localhost:8443");
  EXPECT_EQ(getNormalizedServerURL(" / "), "");
}

TEST(ServerURLs, AnUnknownSchemeIsRefusedNamingWhereItCameFrom) {
  test::ScopedEnv scope;
  test::TempDir dir;
  scope.Set("XDG_CONFIG_HOME", dir / "xdg");
  scope.Chdir(dir.path());
  scope.Unset("TW_DEPLOYMENT_MANAGER");
  config::SetDMOverride("");
  struct Case {
    const char* override_;
    const char* env;
    const char* session;
    const char* want;
  } cases[] = {
      {"", "htp://127.0.0.1:43653", "",
       "unsupported URL scheme \"htp\" in TW_DEPLOYMENT_MANAGER (htp://127.0.0.1:43653): use https:// or http://"},
      {"https://ok.example,ftp://files.example", "", "",
       "unsupported URL scheme \"ftp\" in --dm (ftp://files.example): use https:// or http://"},
      {"", "https://ok.example, http:/127.0.0.1:1", "",
       "malformed URL \"http:/127.0.0.1:1\" in TW_DEPLOYMENT_MANAGER: \"http:\" must be followed by \"//\""},
      {"", "", "gopher://u:secret@old.example",
       "unsupported URL scheme \"gopher\" in the session file (gopher://u:***@old.example): use https:// or http://"},
  };
  for (const auto& c : cases) {
    config::SetDMOverride(c.override_);
    if (*c.env != '\0') {
      scope.Set("TW_DEPLOYMENT_MANAGER", c.env);
    } else {
      scope.Unset("TW_DEPLOYMENT_MANAGER");
    }
    config::Config cfg;
    cfg.TarnwickDeploymentManager = c.session;
    auto urls = GetDeploymentManagerURLs(&cfg);
    ASSERT_FALSE(urls.ok()) << c.want;
    EXPECT_EQ(urls.error().message(), c.want);
    // The executor sends nothing: the list fails before the first attempt.
    int built = 0;
    auto reply = ExecuteWithFailover(&cfg, std::chrono::milliseconds(1000), [&](const std::string&) {
      ++built;
      return base::Result<http::Request>(base::Error("built"));
    });
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), c.want);
    EXPECT_EQ(built, 0);
  }
  config::SetDMOverride("");
}

class FailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope.Set("XDG_CONFIG_HOME", dir / "xdg");
    scope.Chdir(dir.path());
    scope.Unset("TW_DEPLOYMENT_MANAGER");
    config::SetDMOverride("");
    cfg.LoginURL = auth.url();
  }
  void TearDown() override { config::SetDMOverride(""); }

  void useURLs(const std::vector<std::string>& urls) {
    std::string joined;
    for (const auto& u : urls) joined += (joined.empty() ? "" : ",") + u;
    cfg.TarnwickDeploymentManager = joined;
  }

  static RequestBuilder get(const std::string& path, bool ownAuth = false) {
    return [path, ownAuth](const std::string& base) -> base::Result<http::Request> {
      http::Request r;
      r.url = base + path;
      if (ownAuth) r.headers.Set("Authorization", "Bearer own");
      return r;
    };
  }

  base::Result<FailoverReply> run(const RequestBuilder& b) {
    return ExecuteWithFailover(&cfg, std::chrono::milliseconds(5000), b);
  }

  test::TempDir dir;
  test::ScopedEnv scope;
  FakeServer auth, one, two;
  config::Config cfg;
};

TEST_F(FailoverTest, SkipsUnreachableAndGatewayErrors) {
  two.OnReply("GET", "/x", Reply::Json(200, "{\"ok\":true}"));
  useURLs({"http://127.0.0.1:9", two.url()});
  auto r = run(get("/x"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->baseURL, two.url());
  EXPECT_EQ(*r->response->ReadAll(), "{\"ok\":true}");

  one.OnReply("GET", "/y", Reply::Json(503, ""));
  two.OnReply("GET", "/y", Reply::Json(404, "missing"));
  useURLs({one.url(), two.url()});
  r = run(get("/y"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->response->status(), 404);
  EXPECT_EQ(r->baseURL, two.url());

  one.OnReply("GET", "/z", Reply::Json(502, ""));
  two.OnReply("GET", "/z", Reply::Json(502, ""));
  r = run(get("/z"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "HTTP 502 from " + two.url());
}

TEST_F(FailoverTest, OneRenewalOnUnauthorized) {
  std::string fresh = test::JWTExpiringIn(3600);
  auth.OnReply("POST", "/v1/auth/refresh",
               Reply::Json(200, R"({"data":{"access_token":")" + fresh + R"(","refresh_token":"r2"}})"));
  one.OnSequence("GET", "/x", {Reply::Json(401, ""), Reply::Json(200, "ok")});
  useURLs({one.url(), two.url()});
  cfg.AccessToken = "stale";
  cfg.RefreshToken = "r1";
  auto r = run(get("/x"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->response->status(), 200);
  auto reqs = one.requests("GET", "/x");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer stale");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer " + fresh);
  EXPECT_TRUE(two.requests().empty());

  // A second 401 after the renewal goes back to the caller.
  one.OnReply("GET", "/always", Reply::Json(401, "no"));
  r = run(get("/always"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->response->status(), 401);
  EXPECT_EQ(one.requests("GET", "/always").size(), 2u);
  EXPECT_EQ(auth.requests().size(), 2u);
}

TEST_F(FailoverTest, UnauthorizedReturnedWithoutRenewal) {
  one.OnReply("GET", "/x", Reply::Json(401, "no"));
  useURLs({one.url()});
  cfg.AccessToken = "t";
  cfg.RefreshToken = "r1";
  auto r = run(get("/x", /*ownAuth=*/true));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->response->status(), 401);
  EXPECT_EQ(one.requests()[0].Header("Authorization"), "Bearer own");

  cfg.RefreshToken.clear();
  r = run(get("/x"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->response->status(), 401);
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(FailoverTest, CallExpectingSuccessReadsTheWholeReplyOrSaysTheRefusal) {
  one.OnReply("GET", "/ok", Reply::Json(200, R"({"data":[1,2]})"));
  one.OnReply("GET", "/gone", Reply::Json(404, "  not here \n"));
  useURLs({one.url()});
  auto ok = CallExpectingSuccess(&cfg, std::chrono::milliseconds(5000), get("/ok"), RefusedAs("list failed"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->body, R"({"data":[1,2]})");
  EXPECT_FALSE(ok->brokenOff);

  auto refused = CallExpectingSuccess(&cfg, std::chrono::milliseconds(5000), get("/gone"), RefusedAs("list failed"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "list failed (HTTP 404): not here");
  // A command's own words get the status and the whole body.
  refused = CallExpectingSuccess(
      &cfg, std::chrono::milliseconds(5000), get("/gone"),
      [](int status, const std::string& body) { return base::Error(std::to_string(status) + "|" + body); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "404|  not here \n");
}

TEST_F(FailoverTest, FailedRenewalEndsTheCall) {
  auth.OnReply("POST", "/v1/auth/refresh", Reply::Json(401, "{}"));
  one.OnReply("GET", "/x", Reply::Json(401, ""));
  two.OnReply("GET", "/x", Reply::Json(200, ""));
  useURLs({one.url(), two.url()});
  cfg.AccessToken = "t";
  cfg.RefreshToken = "r1";
  auto r = run(get("/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrorKind::SessionExpired));
  EXPECT_TRUE(two.requests().empty());
}

TEST_F(FailoverTest, BuilderErrorsAndEmptyList) {
  useURLs({one.url(), two.url()});
  int calls = 0;
  auto r = run([&](const std::string& base) -> base::Result<http::Request> {
    ++calls;
    return base::Error("cannot build for " + base);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot build for " + two.url());
  EXPECT_EQ(calls, 2);

  cfg.TarnwickDeploymentManager = " , ";
  r = run(get("/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no deployment manager URLs reachable");
}

}  // namespace
}  // namespace tw::cmd
