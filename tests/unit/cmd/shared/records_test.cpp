// The records read from the deployment manager's replies: a deployment's
// public names, the summary cell and a deployment of a list.
#include "cmd/shared/records.h"
#include "records_json.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tw::cmd {
namespace {

// The first entry flagged primary decides the result, and its name is shown as an https address.
// Without a primary entry, or with an empty list, the summary is "private".
TEST(DomainsSummary, PicksFirstPrimary) {
  auto d = [](std::string name, bool primary) {
    DomainInfo info;
    info.Domain = std::move(name);
    info.Primary = primary;
    return info;
  };
  EXPECT_EQ(domainsSummary({}), "private");
  EXPECT_EQ(domainsSummary({d("a.test", false)}), "private");
  EXPECT_EQ(domainsSummary({d("a.test", false), d("b.test", false)}), "private");
  // The search stops at the first primary entry: its empty name gives "private", although b.test
  // is primary and named.
  EXPECT_EQ(domainsSummary({d("", true), d("b.test", true)}), "private");
  EXPECT_EQ(domainsSummary({d("a.test", true)}), "https://a.test");
  // The suffix counts the other entries, primary or not: three entries less the one shown make
  // "(+2)".
  EXPECT_EQ(domainsSummary({d("a.test", false), d("b.test", true), d("c.test", true)}), "https://b.test (+2)");
}

// A member of the wrong type leaves its field at the default instead of failing the read. An
// element that is no object still takes its place, so the list has three entries and indexes match
// the reply.
TEST(DomainInfo, LenientReading) {
  auto list = DomainListFromJson(base::Json::parse(R"([
    {"domain":"a.test","port":8080,"kind":"custom","primary":true,"accessLog":true,
     "cors":{"allowOrigins":["x"]},"extra":1},
    {"domain":7,"port":"80","primary":"yes","cors":null},
    "not an object"
  ])"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Domain, "a.test");
  EXPECT_EQ(list[0].Port, 8080);
  EXPECT_EQ(list[0].Kind, "custom");
  EXPECT_TRUE(list[0].Primary);
  EXPECT_TRUE(list[0].AccessLog);
  EXPECT_EQ(base::DumpJson(list[0].CORS), R"({"allowOrigins":["x"]})");
  EXPECT_EQ(list[1].Domain, "");
  EXPECT_EQ(list[1].Port, 0);
  EXPECT_FALSE(list[1].Primary);
  EXPECT_TRUE(list[1].CORS.is_null());
  EXPECT_EQ(list[2].Domain, "");
  // A lone object is not taken as a list of one.
  EXPECT_TRUE(DomainListFromJson(base::Json::parse(R"({"domain":"a.test"})")).empty());

  EXPECT_EQ(base::DumpJson(test::DomainInfoToJson(list[0])),
            R"({"domain":"a.test","port":8080,"kind":"custom","primary":true,"accessLog":true,)"
            R"("cors":{"allowOrigins":["x"]}})");
  // A null cors is left out on writing, while the other fields appear even when empty.
  EXPECT_EQ(base::DumpJson(test::DomainInfoToJson(list[1])),
            R"({"domain":"","port":0,"kind":"","primary":false,"accessLog":false})");
}

// A number with a zero fraction counts as a port (3306.0 gives 3306), but a number in a string
// does not ("80" gives 0).
TEST(PodListRecord, LenientDecoding) {
  auto parsed =
      base::ParseJson(R"({"deploymentId":"d-1","dbHost":"db.internal","dbPort":3306.0,"dbName":7,"dbPass":"s3cret",)"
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
