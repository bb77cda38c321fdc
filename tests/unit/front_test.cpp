#include "front.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace tw {
namespace {

TEST(ParseDMFlag, AllFormsAnyPositionLastWins) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::string override_;
  } cases[] = {
      {{"--dm", "https://a.example"}, {}, "https://a.example"},
      {{"deploy", "--server=https://s.example/", "."}, {"deploy", "."}, "https://s.example"},
      {{"--dm=A", "--server", "B", "whoami"}, {"whoami"}, "B"},
      {{"--dm"}, {"--dm"}, ""},
      {{"x", "--deployment-manager"}, {"x", "--deployment-manager"}, ""},
      {{"--deployment-manager=a=b/", "logs", "-n", "5"}, {"logs", "-n", "5"}, "a=b"},
      {{"--dm=A", "--dm="}, {}, ""},
      {{"--DM=A", "--dmx=1"}, {"--DM=A", "--dmx=1"}, ""},
      {{"--dm", "--server", "x"}, {"x"}, "--server"},
      {{"a", "--server", " https://x.example// ", "b"}, {"a", "b"}, "https://x.example"},
  };
  for (const auto& c : cases) {
    config::SetDMOverride("");
    EXPECT_EQ(parseDMFlag(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(config::DMOverride(), c.override_) << testing::PrintToString(c.in);
  }
  config::SetDMOverride("");
}

TEST(SettingsTemplate, SixLines) {
  std::string t = BuiltinSettingsTemplate();
  EXPECT_EQ(t.substr(0, 66), "# " + std::string(61, '=') + "\n# ");
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 6);
  EXPECT_NE(t.find("\n\nTW_DEPLOYMENT_MANAGER=https://"), std::string::npos);
  EXPECT_NE(t.find("\nTW_AUTH_URL=https://"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
}

}  // namespace
}  // namespace tw
