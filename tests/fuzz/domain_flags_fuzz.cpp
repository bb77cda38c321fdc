// The options of the domains actions (cmd::parseDomainFlags), one word per
// line of the input. What a successful parse returns must be a request the
// deployment manager can take: a CORS object only with origins, built from
// the options given, and no flag taken for a domain name.
#include <string>

#include "base/text.h"
#include "cmd/domains.h"
#include "cmd/shared/words.h"
#include "fuzz_check.h"

namespace {

using tw::base::Json;

void checkList(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    FUZZ_CHECK(!item.empty(), "an empty list item");
    FUZZ_CHECK(item.find(',') == std::string::npos, "a list item holding a comma");
    FUZZ_CHECK(tw::base::Trim(item) == item, "a list item with white space around it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = tw::fuzz::SplitOn(tw::fuzz::AsText(data, size), '\n');
  auto parsed = tw::cmd::parseDomainFlags(words);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty(), "a failure without a message");
    return 0;
  }
  const tw::cmd::domainFlags& f = *parsed;

  FUZZ_CHECK(f.port >= 0, "a negative port");
  // Before a "--" that ends the options no flag is a domain name; after it
  // every word is one, whatever it begins with.
  const size_t end = tw::cmd::OptionsEnd(words, tw::cmd::DomainChangeFlags());
  size_t afterEnd = 0;
  for (size_t i = end + 1; i < words.size(); ++i) {
    if (tw::base::HasPrefix(words[i], "-")) ++afterEnd;
  }
  size_t dashed = 0;
  for (const std::string& word : f.positional) {
    if (tw::base::HasPrefix(word, "-")) ++dashed;
  }
  FUZZ_CHECK(dashed <= afterEnd, "a flag taken for a positional word");
  checkList(f.corsMethods);
  checkList(f.corsHdrs);

  if (!f.cors) {
    FUZZ_CHECK(f.corsMethods.empty() && f.corsHdrs.empty() && !f.corsCreds && f.corsMaxAge <= 0,
               "CORS details accepted without origins");
    return 0;
  }
  const Json& cors = *f.cors;
  FUZZ_CHECK(cors.is_object(), "a CORS policy that is not an object");
  const Json& origins = tw::base::JsonMember(cors, "allowOrigins");
  FUZZ_CHECK(origins.is_array() && !origins.empty(), "a CORS policy without origins");
  std::vector<std::string> originList;
  for (const Json& o : origins) {
    FUZZ_CHECK(o.is_string(), "an origin that is not a string");
    originList.push_back(o.get<std::string>());
  }
  checkList(originList);
  FUZZ_CHECK(tw::base::JsonBool(cors, "allowCredentials") == f.corsCreds, "allowCredentials differs from the flag");
  FUZZ_CHECK(tw::base::JsonStringList(cors, "allowMethods") == f.corsMethods, "allowMethods differs from the flag");
  FUZZ_CHECK(tw::base::JsonStringList(cors, "allowHeaders") == f.corsHdrs, "allowHeaders differs from the flag");
  FUZZ_CHECK(tw::base::JsonInt(cors, "maxAge") == (f.corsMaxAge > 0 ? f.corsMaxAge : 0),
             "maxAge differs from the flag");
  // The body goes out as JSON whatever bytes the words held.
  (void)tw::base::DumpJson(cors);
  return 0;
}
