// The deployments table.
#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/deployments.h"

namespace tw::cmd {
namespace {

// The padding has to count characters, not bytes: "café-über" has 9 characters but 11 bytes in
// UTF-8.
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
  // The second row has an empty deployment id and shows its pod id instead. The domain shown is
  // the primary one, with "(+2)" for the other two. A list without a primary counts as "private",
  // and a missing port prints as 0.
  EXPECT_EQ(FormatDeploymentsTable(pods),
            "DEPLOYMENT ID    POD NAME               STATUS     PORT         DOMAIN\n" + std::string(88, '-') + "\n" +
                "d-1              web                    running    30080        https://web.example (+2)\n"
                "pod-7            caf\xc3\xa9-\xc3\xbc"
                "ber              stopped    0            private\n"
                "d-3              abcdefghijklmnopqrstuvwxyz0123 building   1            private\n");
}

}  // namespace
}  // namespace tw::cmd
