// Options of the domains actions: port, CORS policy, access log and primary
// mark, read from the words after the action, and the CORS object they build.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "cmd/domains.h"

namespace tw::cmd {

std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  for (const std::string& piece : base::Split(s, ",")) {
    std::string trimmed = base::Trim(piece);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

namespace {

// The CORS object with its members in ascending key order (Json sorts keys);
// the optional members are left out so that the server keeps its defaults.
base::Json buildCORS(const std::vector<std::string>& origins, const domainFlags& f) {
  base::Json cors = base::Json::object();
  cors["allowOrigins"] = origins;
  cors["allowCredentials"] = f.corsCreds;
  if (!f.corsMethods.empty()) cors["allowMethods"] = f.corsMethods;
  if (!f.corsHdrs.empty()) cors["allowHeaders"] = f.corsHdrs;
  if (f.corsMaxAge > 0) cors["maxAge"] = f.corsMaxAge;
  return cors;
}

// One option of the changing actions: its spelling and what its value does
// to the record (the origins of --cors are kept apart until the end).
struct DomainOption {
  FlagSpec spec;
  base::Status (*apply)(const std::string& value, bool hasValue, domainFlags& f, std::vector<std::string>& origins);
};

base::Status readCount(const std::string& flag, const std::string& value, int64_t min, int64_t* out) {
  long long n = 0;
  if (!base::ParseInt64(value, &n) || n < min) return base::Error("invalid " + flag + " " + base::Quote(value));
  *out = n;
  return base::OK;
}

// Every value follows its "=" (--access-log may go without one); a value
// given to --no-cors, --primary or --cors-credentials is ignored.
const std::vector<DomainOption>& domainOptions() {
  using Origins = std::vector<std::string>;
  static const std::vector<DomainOption> options = {
      {{{"--port"}, true, false},
       [](const std::string& v, bool, domainFlags& f, Origins&) { return readCount("--port", v, 1, &f.port); }},
      {{{"--cors"}, true, false},
       [](const std::string& v, bool, domainFlags&, Origins& o) -> base::Status {
         o = splitCSV(v);
         return base::OK;
       }},
      {{{"--no-cors"}},
       [](const std::string&, bool, domainFlags& f, Origins&) -> base::Status {
         f.noCORS = true;
         return base::OK;
       }},
      {{{"--cors-methods"}, true, false},
       [](const std::string& v, bool, domainFlags& f, Origins&) -> base::Status {
         f.corsMethods = splitCSV(v);
         return base::OK;
       }},
      {{{"--cors-headers"}, true, false},
       [](const std::string& v, bool, domainFlags& f, Origins&) -> base::Status {
         f.corsHdrs = splitCSV(v);
         return base::OK;
       }},
      {{{"--cors-credentials"}},
       [](const std::string&, bool, domainFlags& f, Origins&) -> base::Status {
         f.corsCreds = true;
         return base::OK;
       }},
      {{{"--cors-max-age"}, true, false},
       [](const std::string& v, bool, domainFlags& f, Origins&) {
         return readCount("--cors-max-age", v, INT64_MIN, &f.corsMaxAge);
       }},
      {{{"--access-log"}},
       [](const std::string& v, bool hasValue, domainFlags& f, Origins&) -> base::Status {
         f.accessLog = !hasValue || v == "true";
         return base::OK;
       }},
      {{{"--primary"}},
       [](const std::string&, bool, domainFlags& f, Origins&) -> base::Status {
         f.primary = true;
         return base::OK;
       }},
  };
  return options;
}

}  // namespace

const std::vector<FlagSpec>& DomainListFlags() {
  static const std::vector<FlagSpec> flags = {JsonFlag()};
  return flags;
}

const std::vector<FlagSpec>& DomainChangeFlags() {
  static const std::vector<FlagSpec> flags = [] {
    std::vector<FlagSpec> out;
    for (const auto& option : domainOptions()) out.push_back(option.spec);
    return out;
  }();
  return flags;
}

base::Result<domainFlags> parseDomainFlags(const std::vector<std::string>& words) {
  domainFlags f;
  std::vector<std::string> origins;
  // After "--" every word is positional, a domain that begins with "-" too.
  const size_t end = OptionsEnd(words, DomainChangeFlags());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i >= end) {
      if (i > end) f.positional.push_back(word);
      continue;
    }
    // The key is the word up to its first "=".
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const auto option = std::find_if(domainOptions().begin(), domainOptions().end(),
                                     [&](const DomainOption& o) { return o.spec.names.front() == key; });
    if (option != domainOptions().end()) {
      const bool hasValue = eq != std::string::npos;
      if (auto err = option->apply(hasValue ? word.substr(eq + 1) : std::string(), hasValue, f, origins)) return *err;
    } else if (word == "--json") {
      f.json = true;
    } else if (base::HasPrefix(word, "-")) {
      return base::Error("unknown flag " + word);
    } else {
      f.positional.push_back(word);
    }
  }

  if (!origins.empty()) {
    f.cors = buildCORS(origins, f);
  } else if (!f.corsMethods.empty() || !f.corsHdrs.empty() || f.corsCreds || f.corsMaxAge > 0) {
    return base::Error("--cors-* options need --cors=<origins>");
  }
  return f;
}

}  // namespace tw::cmd
