#include "base/json.h"

#include <gtest/gtest.h>

namespace tw::base {
namespace {

TEST(Json, LenientMemberReads) {
  auto j = ParseJson(R"({"s":"x","n":3.9,"b":true,"l":["a",1,"b"],"wrong":5,"neg":-2})");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(JsonString(*j, "s"), "x");
  EXPECT_EQ(JsonString(*j, "wrong"), "");
  EXPECT_EQ(JsonString(*j, "absent"), "");
  EXPECT_EQ(JsonInt(*j, "n"), 3);
  EXPECT_EQ(JsonInt(*j, "neg"), -2);
  EXPECT_EQ(JsonInt(*j, "s"), 0);
  EXPECT_TRUE(JsonBool(*j, "b"));
  EXPECT_FALSE(JsonBool(*j, "s"));
  EXPECT_EQ(JsonStringList(*j, "l"), (std::vector<std::string>{"a", "b"}));
  // Not an object at all.
  EXPECT_EQ(JsonString(Json::array(), "s"), "");
  EXPECT_TRUE(JsonMember(Json("text"), "s").is_null());
}

TEST(Json, ParseErrorsAreValues) {
  EXPECT_FALSE(ParseJson("{").ok());
  EXPECT_FALSE(ParseJson("").ok());
  EXPECT_FALSE(ParseJson("\xff").ok());
  EXPECT_TRUE(ParseJson(" null ").ok());
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  Json j = {{"k", std::string("a\xff")}};
  EXPECT_EQ(DumpJson(j), "{\"k\":\"a\xef\xbf\xbd\"}");
  OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(DumpJson(o), "{\"z\":1,\"a\":2}");
  Json sorted = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(DumpJson(sorted), "{\"a\":2,\"z\":1}");
}

}  // namespace
}  // namespace tw::base
