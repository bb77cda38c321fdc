// Domain options, the CORS object, the domain table and the DNS explanation.
#include "cmd/domains.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tw::cmd {
namespace {

using Words = std::vector<std::string>;

// Blanks and tabs around a piece are trimmed first and empty pieces dropped afterwards, so " , ,,
// " yields no entries at all. "*" is an ordinary piece to the splitter.
TEST(SplitCSV, TrimsAndDropsEmptyPieces) {
  struct Case {
    std::string in;
    Words want;
  } cases[] = {
      {"", {}},
      {" , ,, ", {}},
      {"a", {"a"}},
      {" a.test , ,b.test,", {"a.test", "b.test"}},
      {"*,a.test", {"*", "a.test"}},
      {"GET,\tPOST ,", {"GET", "POST"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCSV(c.in), c.want) << c.in;
}

// Each case: the words, then either the error or the parsed record reduced to
// a few comparable values (the CORS object as its JSON text, "-" when absent).
TEST(ParseDomainFlags, Table) {
  // The defaults let an error row stop after its message; the other members are not compared when
  // err is set. The port must be a positive number that fits in 64 bits: "+80" passes, 2^63 does
  // not, and 99999999 shows that no check against the port range is made here. Values need the "="
  // form, so "--port" followed by "80" fails with an empty value.
  struct Case {
    Words words;
    std::string err;
    int64_t port = 0;
    Words positional = {};
    std::string cors = "-";
  } cases[] = {
      {{"shop.test", "--port=8080"}, "", 8080, {"shop.test"}},
      {{"--port=+80"}, "", 80, {}},
      {{"--port=99999999"}, "", 99999999, {}},
      {{"--port=0"}, "invalid --port \"0\""},
      {{"--port=-3"}, "invalid --port \"-3\""},
      {{"--port"}, "invalid --port \"\""},
      {{"--port", "80"}, "invalid --port \"\""},
      {{"--port=8o"}, "invalid --port \"8o\""},
      {{"--port= 80"}, "invalid --port \" 80\""},
      {{"--port=9223372036854775808"}, "invalid --port \"9223372036854775808\""},
      {{"--cors= a.test , ,b.test,"}, "", 0, {}, R"({"allowCredentials":false,"allowOrigins":["a.test","b.test"]})"},
      {{"--cors=*", "--cors-credentials", "--cors-methods=GET,POST", "--cors-max-age=600", "--cors-headers=X-A"},
       "",
       0,
       {},
       R"({"allowCredentials":true,"allowHeaders":["X-A"],"allowMethods":["GET","POST"],)"
       R"("allowOrigins":["*"],"maxAge":600})"},
      {{"--cors=*,a.test", "--cors-max-age=0"},
       "",
       0,
       {},
       R"({"allowCredentials":false,"allowOrigins":["*","a.test"]})"},
      {{"--cors=a.test", "--cors=b.test"}, "", 0, {}, R"({"allowCredentials":false,"allowOrigins":["b.test"]})"},
      {{"--cors=a.test", "--cors="}, "", 0, {}, "-"},
      {{"--cors-methods=GET", "--cors-methods=", "--cors=o.test"},
       "",
       0,
       {},
       R"({"allowCredentials":false,"allowOrigins":["o.test"]})"},
      {{"--cors", "--cors-credentials"}, "--cors-* options need --cors=<origins>"},
      {{"--cors-headers=X-Token"}, "--cors-* options need --cors=<origins>"},
      {{"--cors-max-age=5"}, "--cors-* options need --cors=<origins>"},
      {{"--cors-max-age=0"}, "", 0, {}, "-"},
      {{"--cors-max-age=-7", "x"}, "", 0, {"x"}, "-"},
      {{"--cors-max-age=soon"}, "invalid --cors-max-age \"soon\""},
      {{"--cors-max-age"}, "invalid --cors-max-age \"\""},
      {{"-x"}, "unknown flag -x"},
      {{"-p", "80"}, "unknown flag -p"},
      {{"--colour=red"}, "unknown flag --colour=red"},
      {{"--Port=80"}, "unknown flag --Port=80"},
      {{"--port=80", "--bogus"}, "unknown flag --bogus"},
      {{"--bogus", "--port=abc"}, "unknown flag --bogus"},
      {{"--port=abc", "--bogus"}, "invalid --port \"abc\""},
      {{"--cors-credentials", "--bogus"}, "unknown flag --bogus"},  // a word error comes before the CORS check
      {{"a.test", "b.test"}, "", 0, {"a.test", "b.test"}},
      {{"", "a.test"}, "", 0, {"", "a.test"}},
      {{"a=b"}, "", 0, {"a=b"}},
  };
  // The rows also fix which error wins. Words are read from left to right and the first bad one
  // ends the parse. The rule that --cors-* needs --cors is checked after the last word, so
  // "--cors-credentials --bogus" reports the unknown flag.
  for (const auto& c : cases) {
    std::string label;
    // The brackets make empty words visible: "" followed by "a.test" is labelled "[][a.test]".
    for (const auto& w : c.words) label += "[" + w + "]";
    auto got = parseDomainFlags(c.words);
    // Repeated flags replace one another, and an empty value clears: after "--cors=a.test --cors="
    // there is no policy. A max age of 0 or below counts as not given, so alone it does not ask
    // for --cors, and together with --cors it adds no "maxAge".
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.error().message(), c.err) << label;
      continue;
    }
    ASSERT_TRUE(got.ok()) << label << ": " << got.error().message();
    EXPECT_EQ(got->port, c.port) << label;
    EXPECT_EQ(got->positional, c.positional) << label;
    EXPECT_EQ(got->cors ? base::DumpJson(*got->cors) : "-", c.cors) << label;
  }
}

TEST(ParseDomainFlags, SwitchesAndTriStates) {
  struct Case {
    Words words;
    // Empty means the flag was not given, which has to stay apart from false so that a change to
    // another setting leaves this one alone.
    std::optional<bool> accessLog;
    std::optional<bool> primary;
    bool noCORS;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, false},
      {{"--access-log"}, true, std::nullopt, false},
      {{"--access-log=true"}, true, std::nullopt, false},
      {{"--access-log=false"}, false, std::nullopt, false},
      {{"--access-log=TRUE"}, false, std::nullopt, false},
      {{"--access-log="}, false, std::nullopt, false},
      {{"--access-log=false", "--access-log"}, true, std::nullopt, false},
      {{"--primary=false"}, std::nullopt, true, false},
      {{"--no-cors=no"}, std::nullopt, std::nullopt, true},
  };
  // For --access-log, just the bare word and the exact text "true" switch it on; "TRUE" and an
  // empty value give false, and the last use wins. --primary and --no-cors are plain switches that
  // ignore a value, so "--primary=false" still sets primary.
  for (const auto& c : cases) {
    auto got = parseDomainFlags(c.words);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->accessLog, c.accessLog) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(got->primary, c.primary) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(got->noCORS, c.noCORS) << (c.words.empty() ? "" : c.words[0]);
  }
  // The pair is not weighed here; the set action rejects it.
  auto both = parseDomainFlags({"--cors=*", "--no-cors", "--cors-credentials"});
  // The parser has to accept the contradiction and keep both halves, or the later step could not
  // see that both were given.
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->noCORS);
  ASSERT_TRUE(both->cors.has_value());
  EXPECT_EQ(base::DumpJson(*both->cors), R"({"allowCredentials":true,"allowOrigins":["*"]})");
}

// Captures the printed table as text, so that the tests can compare it whole, trailing blanks
// included.
std::string table(const std::vector<DomainInfo>& domains) {
  std::ostringstream out;
  printDomainList(domains, out);
  return out.str();
}

// An empty list prints neither header nor legend, just the hint on how to add a domain.
TEST(PrintDomainList, EmptyListIsPrivate) {
  EXPECT_EQ(table({}), "No domains: the deployment is private. Add one with: tw domains <id> add [<domain>]\n");
}

// The JSON rows cover the shapes "cors" can take. Absent or null means no policy and prints
// nothing. Any other value counts as a policy, so "*" and {} print "cors=" with no origins after
// it.
TEST(PrintDomainList, ColumnsMarksAndOptions) {
  auto list = DomainListFromJson(base::Json::parse(R"([
    {"domain":"app1-x.tarnwick.example","port":3000,"kind":"free"},
    {"domain":"shop.test","port":8080,"kind":"custom","primary":true,"accessLog":true,
     "cors":{"allowOrigins":["https://a.test","https://b.test"],"allowCredentials":true}},
    {"domain":"null-cors.test","port":80,"kind":"custom","cors":null},
    {"domain":"odd-cors.test","port":80,"kind":"custom","cors":"*"},
    {"domain":"caf\u00e9.test","port":1234567890,"kind":"verylongkind","cors":{}}
  ])"));
  // Columns are padded by characters, which is why the row with "é" lines up. The kind is padded
  // even when no options follow, so the "free" row ends in blanks. A value longer than its column,
  // like the ten-digit port, is not cut; it is followed by one blank and shifts the rest of its
  // line.
  const std::string want =
      "    DOMAIN                                           PORT    KIND       OPTIONS\n"
      "    app1-x.tarnwick.example                          3000    free       \n"
      "*   shop.test                                        8080    custom     cors=https://a.test,https://b.test "
      "access-log\n"
      "    null-cors.test                                   80      custom     \n"
      "    odd-cors.test                                    80      custom     cors=\n"
      "    caf\xc3\xa9.test                                        1234567890 verylongkind cors=\n"
      "(* = primary)\n";
  EXPECT_EQ(table(list), want);
}

// The record is filled in directly, with a domain of 50 characters, which is more than its column
// holds.
TEST(PrintDomainList, LongDomainShiftsItsLine) {
  DomainInfo d;
  d.Domain = std::string(50, 'd');
  d.Port = 1;
  d.Kind = "k";
  d.AccessLog = true;
  const std::string got = table({d});
  // The leading line break in the search text ties the match to the start of a row, so the four
  // blanks of the mark column are checked too.
  EXPECT_NE(got.find("\n    " + std::string(50, 'd') + " 1       k          access-log\n"), std::string::npos) << got;
}

// Decodes a check result that is expected to be well formed. A failure is recorded and whatever
// was read is still returned.
domainCheck check(const std::string& json) {
  domainCheck c;
  EXPECT_TRUE(DecodeDomainCheck(base::Json::parse(json), &c)) << json;
  return c;
}

// Describe prints the diagnosis, or the instructions when there is none, so "Point it at us." does
// not appear in the first case. The instructions keep their own closing line break, which gives
// the blank line in the second. Each target address gets its own record line, A for IPv4 and AAAA
// for IPv6. With no target there is nothing to set, so the text ends after the resolves-to line.
TEST(DomainCheck, DescribeTable) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  } cases[] = {
      {"ipv4 and ipv6 with cname",
       R"({"domain":"shop.test","target_ips":["203.0.113.7","2001:db8::7"],"point_to":"edge.tarnwick.example",
           "verified":false,"found_addrs":["198.51.100.1","198.51.100.2"],"reason":"mismatch",
           "diagnosis":"shop.test points somewhere else.","instructions":"Point it at us."})",
       "  shop.test points somewhere else.\n"
       "  Now resolves to: 198.51.100.1, 198.51.100.2\n"
       "  Set these DNS records (and remove any other A/AAAA records for the name):\n"
       "    shop.test  A     203.0.113.7\n"
       "    shop.test  AAAA  2001:db8::7\n"
       "    (or: shop.test  CNAME  edge.tarnwick.example)\n"
       "  Then run the command again."},
      {"instructions when no diagnosis, no cname",
       R"({"domain":"shop.test","target_ips":["203.0.113.7"],"instructions":"Add an A record.\n"})",
       "  Add an A record.\n\n"
       "  Now resolves to: (none)\n"
       "  Set these DNS records (and remove any other A/AAAA records for the name):\n"
       "    shop.test  A     203.0.113.7\n"
       "  Then run the command again."},
      {"no targets stops after the resolves-to line",
       R"({"domain":"shop.test","found_addrs":["198.51.100.1"],"diagnosis":"No target known."})",
       "  No target known.\n"
       "  Now resolves to: 198.51.100.1"},
      {"nothing at all", R"({})", "  Now resolves to: (none)"},
      {"null", "null", "  Now resolves to: (none)"},
  };
  // The null case goes through the same helper, so it also proves that null decodes without an
  // error, as an empty result.
  for (const auto& c : cases) EXPECT_EQ(check(c.json).Describe(), c.want) << c.name;
}

TEST(DomainCheck, DecodeFailsOnWrongShapes) {
  // One record is reused for all the inputs; inside the loop just the return value is compared.
  domainCheck c;
  // The inputs go wrong at three depths: the whole value is not an object, a member has the wrong
  // type, or an element inside a list does, as in [1].
  for (const char* json : {R"("text")", R"([1,2])", R"(42)", R"({"domain":5})", R"({"verified":"no"})",
                           R"({"domain":"a.test","target_ips":"1.2.3.4"})", R"({"found_addrs":[1]})"}) {
    EXPECT_FALSE(DecodeDomainCheck(base::Json::parse(json), &c)) << json;
  }
  // What could be read stays readable after a failure.
  EXPECT_FALSE(DecodeDomainCheck(base::Json::parse(R"({"domain":"a.test","verified":"no"})"), &c));
  EXPECT_EQ(c.Domain, "a.test");
}

// The commands and the flags form two blocks, each with its own column for the explanations.
TEST(DomainsUsage, FourteenLinesWithAlignedColumns) {
  std::ostringstream out;
  printDomainsUsage(out);
  // The text is compared whole, so a change to any wording or padding in the usage has to be made
  // here as well.
  const std::string want =
      "Usage:\n"
      "  tw domains <deploymentId>                                 List the deployment's domains\n"
      "  tw domains <deploymentId> check <domain>                  Check <domain>'s DNS: what to point it at "
      "(alias: challenge)\n"
      "  tw domains <deploymentId> add [<domain>] [flags]          Add a custom domain (no domain = another free "
      "name)\n"
      "  tw domains <deploymentId> set <domain> [flags]            Change port, CORS, access log or primary\n"
      "  tw domains <deploymentId> remove <domain>                 Remove a domain (the primary goes last: then the "
      "deployment is private)\n"
      "Flags:\n"
      "  --port=<n>                 Container port the domain serves (default: the main port; a new port is "
      "published)\n"
      "  --cors=<*|origin,origin>   CORS: \"*\" or a comma-separated list of origins (https://app.example.com)\n"
      "  --cors-methods=<GET,POST>  --cors-headers=<Content-Type,Authorization>  --cors-credentials  "
      "--cors-max-age=<s>\n"
      "  --no-cors                  (set) remove the CORS policy\n"
      "  --access-log[=false]       Per-domain access log\n"
      "  --primary                  Make it the primary domain\n"
      "  --json                     (list) The list as JSON, as the service sends it\n";
  EXPECT_EQ(out.str(), want);
}

}  // namespace
}  // namespace tw::cmd
