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

TEST(Json, NestingIsLimitedSoCopiesCannotExhaustTheStack) {
  auto nested = [](const std::string& open, const std::string& close, int depth, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested("[", "]", 512, ""), true},
      {"arrays past it", nested("[", "]", 513, ""), false},
      {"objects past it", nested("{\"a\":", "}", 513, "1"), false},
      {"deep as a reply could be", nested("[", "]", 100000, ""), false},
      {"brackets in strings", "[\"" + std::string(2000, '[') + "\\\"{\"]", true},
  };
  for (const auto& c : cases) {
    auto parsed = ParseJson(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.what;
    if (parsed.ok()) {
      Json copy = *parsed;  // recursive: fine at the accepted depths
      EXPECT_EQ(copy, *parsed) << c.what;
    }
    EXPECT_EQ(ParseOrderedJson(c.text).ok(), c.ok) << c.what;
  }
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
