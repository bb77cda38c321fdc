// The job poll: its attempts, its lines and the session renewal it may make.
#include "cmd/shared/deploy_job.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "jwt.h"
#include "scoped_env.h"
#include "tw_env.h"

namespace tw::cmd {
namespace {

TEST(JobPoll, GivesUpAfterTheLastAttemptWhateverTheReplies) {
  test::FakeServer dm;
  // Not JSON, an unknown status, a 500 without a body: all count as attempts.
  dm.OnSequence("GET", "/deployments/status",
                {test::Reply::Text(200, "<html>"), test::Reply::Json(200, R"({"data":{"status":"queued"}})"),
                 test::Reply::Text(500, "")});
  const PollSettings quick{4, std::chrono::milliseconds(1)};
  testing::internal::CaptureStdout();
  base::Status err = pollJobStatusWithMode(nullptr, dm.url(), "d 1&x=y", false, quick);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "timed out waiting for deployment d 1&x=y");
  EXPECT_EQ(out,
            "Deployment d 1&x=y queued on " + dm.url() + ". Waiting for pod to become ready...\n  -> Status: queued\n");
  auto polls = dm.requests("GET", "/deployments/status");
  ASSERT_EQ(polls.size(), 4u);
  // The ID is only ever the value of `id`.
  EXPECT_EQ(polls[0].query, "id=d+1%26x%3Dy");

  // Nobody listening: every attempt fails to send, and the poll still ends.
  testing::internal::CaptureStdout();
  err = pollJobStatusWithMode(nullptr, "http://127.0.0.1:9", "d-2", true, quick);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "timed out waiting for deployment d-2");
}

TEST(JobPoll, RenewsTheSessionOnceHoweverOftenTheServiceRefusesIt) {
  test::ScopedEnv scope;
  test::TempDir dir;
  scope.Set("XDG_CONFIG_HOME", dir / "xdg");
  scope.Chdir(dir.path());
  test::FakeServer auth;
  test::FakeServer dm;
  const std::string fresh = test::JWTExpiringIn(3600);
  auth.OnReply("POST", "/v1/auth/refresh",
               test::Reply::Json(200, R"({"data":{"access_token":")" + fresh + R"(","refresh_token":"r2"}})"));
  dm.OnReply("GET", "/deployments/status", test::Reply::Json(401, R"({"error":"unauthorized"})"));
  config::Config cfg;
  cfg.LoginURL = auth.url();
  cfg.AccessToken = test::JWTExpiringIn(3600);
  cfg.RefreshToken = "r1";

  const PollSettings quick{4, std::chrono::milliseconds(1)};
  testing::internal::CaptureStdout();
  base::Status err = pollJobStatusWithMode(&cfg, dm.url(), "d-1", true, quick);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "timed out waiting for deployment d-1");
  EXPECT_EQ(auth.requests("POST", "/v1/auth/refresh").size(), 1u);
  // Four attempts, the first sent again with the renewed token.
  auto polls = dm.requests("GET", "/deployments/status");
  ASSERT_EQ(polls.size(), 5u);
  EXPECT_EQ(polls[1].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(polls[4].Header("Authorization"), "Bearer " + fresh);
}

}  // namespace
}  // namespace tw::cmd
