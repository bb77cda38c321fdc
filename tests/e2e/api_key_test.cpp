// TW_API_KEY signs in one run: the key is exchanged for an access token in
// memory, takes the place of a saved session, and nothing is written; a
// project's .env cannot supply it.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "jwt.h"
#include "tw_env.h"

namespace tw::test {
namespace {

// The velmora_id is there so that a run with the key can be seen not to send it, and the whole
// text is compared with the file afterwards to show that the session was left as it was.
const char* kSaved = R"({"access_token":"tok-saved","refresh_token":"r-saved","velmora_id":"V-saved"})";
const char* kPods = R"({"success":true,"data":{"pods":[]}})";

// Built anew for each run under test, so the request counts checked below cover that run alone.
struct KeyWorld {
  FakeServer auth;
  FakeServer dm;
  TwEnv t;
  std::string access = JWTExpiringIn(3600);

  KeyWorld() {
    t.SetEndpoints(auth.url(), dm.url());
    // The first raw string stops just after the token's opening quote and the second starts with
    // its closing one, so `access` lands between them as a JSON string.
    auth.OnReply("POST", "/v1/auth/token", Reply::Json(200, R"({"data":{"access_token":")" + access + R"("}})"));
    dm.OnReply("GET", "/deployments/pod", Reply::Json(200, kPods));
  }
};

TEST(APIKey, TheEnvironmentsKeySignsInOneRunAndWritesNothing) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "over a saved session" : "without a session file");
    KeyWorld w;
    if (saved) w.t.root.Write("xdg/tw/config.json", kSaved, 0600);
    // The spaces around the key must be gone from the exchange's body, which is compared exactly
    // below.
    w.t.env["TW_API_KEY"] = " twk_ci_key ";
    auto r = w.t.Run({"my", "pod", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "");

    auto exchange = w.auth.requests("POST", "/v1/auth/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].body, R"({"api_key":"twk_ci_key"})");
    auto sent = w.dm.requests("GET", "/deployments/pod");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + w.access);
    // The saved identity belongs to the saved session, not to the key.
    EXPECT_EQ(sent[0].Header("X-Velmora-ID"), "");
    if (saved) {
      EXPECT_EQ(ReadFileOrEmpty(w.t.SessionFile()), kSaved);
    } else {
      EXPECT_FALSE(PathExists(w.t.SessionFile()));
    }
  }
}

TEST(APIKey, ARefusedKeyFailsTheCommandAndLeavesTheSession) {
  KeyWorld w;
  w.auth.OnReply("POST", "/v1/auth/token", Reply::Json(401, R"({"message":"revoked"})"));
  // The manager refuses with a text of its own, so the exact error expected below tells a failed
  // exchange from a failed request for pods.
  w.dm.OnReply("GET", "/deployments/pod", Reply::Json(401, R"({"message":"who are you"})"));
  w.t.root.Write("xdg/tw/config.json", kSaved, 0600);
  w.t.env["TW_API_KEY"] = "twk_dead";
  auto r = w.t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Tarnwick API key is invalid, expired or revoked. Create a new one or run 'tw login'\n");
  // Never the saved session's token in its place.
  for (const auto& req : w.dm.requests()) EXPECT_EQ(req.Header("Authorization"), "");
  EXPECT_EQ(ReadFileOrEmpty(w.t.SessionFile()), kSaved);
}

TEST(APIKey, AProjectsEnvFileCannotSupplyIt) {
  KeyWorld w;
  w.t.root.Write("xdg/tw/config.json", kSaved, 0600);
  // The run starts in work/, so this is the .env it finds there.
  w.t.root.Write("work/.env", "TW_API_KEY=twk_from_a_clone\n");
  auto r = w.t.Run({"deployments"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: TW_API_KEY in "), std::string::npos) << r.err;
  // The key is not even tried: the auth server sees no request, and the saved token goes out
  // unchanged.
  EXPECT_TRUE(w.auth.requests().empty());
  auto sent = w.dm.requests("GET", "/deployments/pod");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-saved");
}

}  // namespace
}  // namespace tw::test
