/*
 * Checks the JSON helpers: lenient member reads, parsing, dumping, and reading one list out of a
 * reply element by element. Failures are expected as returned values, and several tests compare
 * their exact text. The list tests share readList, which runs ForEachListElement and flattens its
 * outcome into one string, so a table can state elements and errors alike. Two limits are tested
 * from both sides, with input beyond them refused and ordinary input accepted: 512 levels of
 * nesting, and a budget for what is built in memory.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tw::base {
namespace {

TEST(Json, LenientMemberReads) {
  auto j = ParseJson(R"({"s":"x","n":3.9,"b":true,"l":["a",1,"b"],"wrong":5,"neg":-2})");
  ASSERT_TRUE(j.ok());
  // A member that is absent or of another kind reads as the empty value of the type asked for: "",
  // 0 or false.
  EXPECT_EQ(JsonString(*j, "s"), "x");
  EXPECT_EQ(JsonString(*j, "wrong"), "");
  EXPECT_EQ(JsonString(*j, "absent"), "");
  // Fractions are cut off, not rounded: 3.9 reads as 3.
  EXPECT_EQ(JsonInt(*j, "n"), 3);
  EXPECT_EQ(JsonInt(*j, "neg"), -2);
  EXPECT_EQ(JsonInt(*j, "s"), 0);
  EXPECT_TRUE(JsonBool(*j, "b"));
  EXPECT_FALSE(JsonBool(*j, "s"));
  // The number in the list is dropped, and the strings around it keep their order.
  EXPECT_EQ(JsonStringList(*j, "l"), (std::vector<std::string>{"a", "b"}));
  // Not an object at all.
  EXPECT_EQ(JsonString(Json::array(), "s"), "");
  EXPECT_TRUE(JsonMember(Json("text"), "s").is_null());
}

TEST(Json, ParseErrorsAreValues) {
  EXPECT_FALSE(ParseJson("{").ok());
  EXPECT_FALSE(ParseJson("").ok());
  // A lone 0xff byte can't occur in UTF-8, so it is refused even before JSON syntax matters.
  EXPECT_FALSE(ParseJson("\xff").ok());
  EXPECT_TRUE(ParseJson(" null ").ok());
}

TEST(Json, NestingIsLimitedSoCopiesCannotExhaustTheStack) {
  // Repeats the opening and closing text around `inner`: a depth of 2 with {"a": and } around 1
  // gives {"a":{"a":1}}.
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
  // 512 and 513 pin the limit to the exact level. The last case holds 2000 brackets and an escaped
  // quote inside one string, so a depth count that ignored strings, or ended them at the escaped
  // quote, would go wrong.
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
    // The ordered parser has to accept and refuse the same texts.
    EXPECT_EQ(ParseOrderedJson(c.text).ok(), c.ok) << c.what;
  }
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  Json j = {{"k", std::string("a\xff")}};
  // The invalid byte comes out as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(DumpJson(j), "{\"k\":\"a\xef\xbf\xbd\"}");
  // OrderedJson keeps members in insertion order, while Json sorts them by name.
  OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(DumpJson(o), "{\"z\":1,\"a\":2}");
  Json sorted = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(DumpJson(sorted), "{\"a\":2,\"z\":1}");
}

// A list reply's elements, read one at a time; returns the error text or
// the elements' compact dumps joined by "|".
std::string readList(std::string_view text, const std::vector<std::string>& path, size_t budget = ListBudget(0)) {
  std::string seen;
  // The callback's result is what the caller charges to the budget for keeping the element;
  // returning `cost` charges the element's full size.
  auto err = ForEachListElement(text, path, budget, [&seen](const Json& element, size_t cost) -> Result<size_t> {
    seen += (seen.empty() ? "" : "|") + DumpJson(element);
    return cost;
  });
  // On an error the elements already seen are left out, so a case with a good first element still
  // expects just the error text.
  return err ? "error: " + err->message() : seen;
}

TEST(JsonList, ElementsComeOneAtATimeAndTheRestIsSkipped) {
  // The path is followed through objects only: an array on the way, a missing member or a list
  // member of another kind gives no elements and no error. An element that is not an object is an
  // error, with its index counted from 0.
  const std::vector<std::string> path = {"data", "pods"};
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"({"success":true,"data":{"pods":[{"a":1,"b":{"c":[1,"x"]}},{"id":"d-2"}],"more":[[],[]]}})",
       R"({"a":1,"b":{"c":[1,"x"]}}|{"id":"d-2"})"},
      // Members of the same name off the path are not the list.
      {R"({"pods":[{"x":1}],"data":{"other":{"pods":[{"y":1}]},"pods":[{"z":1}]}})", R"({"z":1})"},
      {R"({"data":{"pods":[]}})", ""},
      {R"({"data":{}})", ""},
      {R"({"data":{"pods":{"a":1}}})", ""},
      {R"({"data":{"pods":"none"}})", ""},
      {R"({"data":[{"pods":[{"a":1}]}]})", ""},
      {"null", ""},
      {R"([{"data":{"pods":[{"a":1}]}}])", ""},
      {R"({"data":{"pods":[{"a":1},2]}})", "error: malformed reply: element 1 of data.pods is not an object"},
      {R"({"data":{"pods":[[]]}})", "error: malformed reply: element 0 of data.pods is not an object"},
      {R"({"data":{"pods":[null]}})", "error: malformed reply: element 0 of data.pods is not an object"},
      {R"({"data":{"pods":[{"a":1}]})", "error: invalid JSON"},
      {R"({"data":{"pods":[{"a":1}]}} x)", "error: invalid JSON"},
      {"", "error: invalid JSON"},
      // Two lists under one name: a whole document would keep the last.
      {R"({"data":{"pods":[{"a":1}],"pods":[{"b":2}]}})", "error: malformed reply: member pods appears twice"},
      {R"({"data":{"pods":[]},"data":{"pods":[{"b":2}]}})", "error: malformed reply: member data appears twice"},
      {R"({"data":{"x":{"pods":1},"pods":[{"a":1}]},"other":{"data":2}})", R"({"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(readList(c.text, path), c.want) << c.text;
}

TEST(JsonList, WhatIsBuiltStaysWithinTheBudget) {
  // One record of a hundred thousand empty arrays: about 300 KB of text that
  // would take some 10 MB built.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += i == 0 ? "[]" : ",[]";
  const std::string oneBig = R"({"data":{"pods":[{"junk":[)" + many + "]}]}}";
  // The budget is 1,048,576 bytes, more than the text's roughly 300,000, so it is the built size
  // that gets refused.
  EXPECT_EQ(readList(oneBig, {"data", "pods"}, 1 << 20), "error: reply too large to hold in memory");
  // Skipped members cost nothing, whatever their size.
  const std::string skipped = R"({"junk":[)" + many + R"(],"data":{"pods":[{"a":1}]}})";
  EXPECT_EQ(readList(skipped, {"data", "pods"}, 1 << 20), R"({"a":1})");
  // What the caller keeps counts too: many small records.
  std::string records = R"({"data":{"pods":[)";
  for (int i = 0; i < 10000; ++i) records += i == 0 ? "{}" : ",{}";
  records += "]}}";
  size_t calls = 0;
  // At 1000 a record the budget covers at most 1048 of the 10,000 records, so the reading has to
  // fail long before the end.
  auto err = ForEachListElement(records, {"data", "pods"}, 1 << 20, [&calls](const Json&, size_t) -> Result<size_t> {
    ++calls;
    return 1000;
  });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "reply too large to hold in memory");
  EXPECT_LT(calls, 10000u);
  // Nesting is limited as for whole documents.
  const std::string deep = R"({"data":{"pods":[{"a":)" + std::string(600, '[') + std::string(600, ']') + "}]}}";
  // Run with the default budget, so that the 600 levels are what fails.
  EXPECT_EQ(readList(deep, {"data", "pods"}), "error: invalid JSON: nested deeper than 512 levels");
}

TEST(JsonList, AWholeDocumentThatWouldNotFitIsRefusedBeforeItIsBuilt) {
  // Three million empty arrays: 9 MB of text, some 300 MB once built.
  std::string text = "[";
  for (int i = 0; i < 3000000; ++i) text += i == 0 ? "[]" : ",[]";
  text += "]";
  auto parsed = ParseJson(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(), "reply too large to hold in memory");
  // The ordered parser is held to the size limit as well.
  EXPECT_FALSE(ParseOrderedJson(text).ok());
  // Records of ordinary shape are well within it.
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) {
    list += std::string(i == 0 ? "" : ",") + R"({"deploymentId":"d-)" + std::to_string(i) +
            R"(","podName":"app","status":"running","externalPort":30001})";
  }
  list += "]";
  EXPECT_TRUE(ParseJson(list).ok());
}

TEST(JsonList, TheOutputDocumentIsTheArrayAsTheServerSentIt) {
  const std::string text =
      R"({"data":{"pods":[{"z":1,"a":{"y":[1,2,{"q":null}],"b":"Zo\u00eb \u202e \u0007"},"e":[],"o":{}},)"
      R"({"id":"d-2","n":-1.5e3,"t":true}],"z":0}})";
  auto whole = ParseOrderedJson(text);
  ASSERT_TRUE(whole.ok());
  auto document = ListAsOutputDocument(text, {"data", "pods"}, ListBudget(text.size()));
  ASSERT_TRUE(document.ok()) << document.error().message();
  // The reference is the same list taken from a fully built document and dumped, so both ways of
  // producing output must agree byte for byte.
  EXPECT_EQ(*document, DumpJsonForOutput((*whole)["data"]["pods"]));

  // A missing list prints like an empty one, and the document ends with a newline in each case.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"data":{"pods":[]}})", "[]\n"},
      {R"({"data":{}})", "[]\n"},
      {R"({"data":{"pods":[{}]}})", "[\n  {}\n]\n"},
  };
  for (const auto& c : cases) {
    auto d = ListAsOutputDocument(c.text, {"data", "pods"}, ListBudget(0));
    ASSERT_TRUE(d.ok()) << c.text;
    EXPECT_EQ(*d, c.want) << c.text;
  }
  // A bad element makes the whole call fail instead of yielding a shortened document.
  auto bad = ListAsOutputDocument(R"({"data":{"pods":[1]}})", {"data", "pods"}, ListBudget(0));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "malformed reply: element 0 of data.pods is not an object");
}

}  // namespace
}  // namespace tw::base
