// Options of the domains actions: port, CORS policy, access log and primary
// mark, read from the words after the action, and the CORS object they build.
#include <algorithm>
#include <cstdint>
#include <functional>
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

using Origins = std::vector<std::string>;

// One option of the changing actions: its spelling and what its value does
// to the record (`hasValue`: the word held a "="; the origins of --cors are
// kept apart until the end).
struct DomainOption {
  FlagSpec spec;
  std::function<base::Status(const std::string& value, bool hasValue, domainFlags& f, Origins& origins)> apply;
};

// Every value follows its "="; a switch needs none, and what one holds is
// ignored (but by --access-log).
FlagSpec valued(const char* name) { return {{name}, true, false}; }
FlagSpec bare(const char* name) { return {{name}}; }

// A switch that sets a mark of the record, whatever value the word holds.
template <typename Mark>
DomainOption setsMark(const char* name, Mark domainFlags::*mark) {
  return {bare(name), [mark](const std::string&, bool, domainFlags& f, Origins&) -> base::Status {
            f.*mark = true;
            return base::OK;
          }};
}

// An option whose value is a comma-separated list.
DomainOption listOf(const char* name, std::vector<std::string> domainFlags::*list) {
  return {valued(name), [list](const std::string& v, bool, domainFlags& f, Origins&) -> base::Status {
            f.*list = splitCSV(v);
            return base::OK;
          }};
}

// An option whose value is a whole number of at least `min`.
DomainOption countOf(const char* name, int64_t domainFlags::*count, int64_t min) {
  return {valued(name),
          [flag = std::string(name), count, min](const std::string& v, bool, domainFlags& f, Origins&) -> base::Status {
            long long n = 0;
            if (!base::ParseInt64(v, &n) || n < min) return base::Error("invalid " + flag + " " + base::Quote(v));
            f.*count = n;
            return base::OK;
          }};
}

const std::vector<DomainOption>& domainOptions() {
  static const std::vector<DomainOption> options = {
      countOf("--port", &domainFlags::port, 1),
      {valued("--cors"),
       [](const std::string& v, bool, domainFlags&, Origins& origins) -> base::Status {
         origins = splitCSV(v);
         return base::OK;
       }},
      setsMark("--no-cors", &domainFlags::noCORS),
      listOf("--cors-methods", &domainFlags::corsMethods),
      listOf("--cors-headers", &domainFlags::corsHdrs),
      setsMark("--cors-credentials", &domainFlags::corsCreds),
      countOf("--cors-max-age", &domainFlags::corsMaxAge, INT64_MIN),
      // Without "=" it is on; with one, only "true" turns it on.
      {bare("--access-log"),
       [](const std::string& v, bool hasValue, domainFlags& f, Origins&) -> base::Status {
         f.accessLog = !hasValue || v == "true";
         return base::OK;
       }},
      setsMark("--primary", &domainFlags::primary),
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
