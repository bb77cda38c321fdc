// The deployments table and the record it is built from.
#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/deployments.h"

namespace tw::cmd {
namespace {

TEST(DeploymentsTable, WidthsInCharactersAndLongValuesShiftTheLine) {
  auto parsed = base::ParseJson(R"([
    {"deploymentId":"d-1","podName":"web","status":"running","externalPort":30080,
     "domains":[{"domain":"a.example"},{"domain":"web.example","primary":true},{"domain":"c.example"}]},
    {"deploymentId":"","podId":"pod-7","podName":"caf\u00e9-\u00fcber","status":"stopped"},
    {"deploymentId":"d-3","podName":"abcdefghijklmnopqrstuvwxyz0123","status":"building","externalPort":1,
     "domains":[{"domain":"x.example","primary":false}]}
  ])");
  ASSERT_TRUE(parsed.ok());
  std::vector<PodListRecord> pods;
  for (const auto& item : *parsed) pods.push_back(PodListRecordFromJson(item));
  EXPECT_EQ(formatDeploymentsTable(pods),
            "DEPLOYMENT ID    POD NAME               STATUS     PORT         DOMAIN\n" +
                std::string(88, '-') + "\n" +
                "d-1              web                    running    30080        https://web.example (+2)\n"
                "pod-7            caf\xc3\xa9-\xc3\xbc" "ber              stopped    0            private\n"
                "d-3              abcdefghijklmnopqrstuvwxyz0123 building   1            private\n");
}

TEST(PodListRecord, LenientDecoding) {
  auto parsed = base::ParseJson(
      R"({"deploymentId":"d-1","dbHost":"db.internal","dbPort":3306.0,"dbName":7,"dbPass":"s3cret",)"
      R"("domains":"none","externalPort":"80"})");
  ASSERT_TRUE(parsed.ok());
  auto r = PodListRecordFromJson(*parsed);
  EXPECT_EQ(r.DeploymentID, "d-1");
  EXPECT_EQ(r.DBHost, "db.internal");
  EXPECT_EQ(r.DBPort, 3306);
  EXPECT_EQ(r.DBName, "");
  EXPECT_EQ(r.DBPass, "s3cret");
  EXPECT_TRUE(r.Domains.empty());
  EXPECT_EQ(r.ExternalPort, 0);
}

}  // namespace
}  // namespace tw::cmd
