// Options of the domains actions: port, CORS policy, access log and primary
// mark, read from the words after the action, and the CORS object they build.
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

}  // namespace

const std::vector<FlagSpec>& DomainListFlags() {
  static const std::vector<FlagSpec> flags = {JsonFlag()};
  return flags;
}

const std::vector<FlagSpec>& DomainChangeFlags() {
  // Every value follows its "=" (--access-log may go without one).
  static const std::vector<FlagSpec> flags = {{{"--port"}, true, false},
                                              {{"--cors"}, true, false},
                                              {{"--no-cors"}},
                                              {{"--cors-methods"}, true, false},
                                              {{"--cors-headers"}, true, false},
                                              {{"--cors-credentials"}},
                                              {{"--cors-max-age"}, true, false},
                                              {{"--access-log"}},
                                              {{"--primary"}}};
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
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? word.substr(eq + 1) : std::string();

    if (key == "--port") {
      long long n = 0;
      if (!base::ParseInt64(value, &n) || n < 1) return base::Error("invalid --port " + base::Quote(value));
      f.port = n;
    } else if (key == "--cors") {
      origins = splitCSV(value);
    } else if (key == "--no-cors") {
      f.noCORS = true;
    } else if (key == "--primary") {
      f.primary = true;
    } else if (key == "--access-log") {
      f.accessLog = !hasValue || value == "true";
    } else if (key == "--cors-methods") {
      f.corsMethods = splitCSV(value);
    } else if (key == "--cors-headers") {
      f.corsHdrs = splitCSV(value);
    } else if (key == "--cors-credentials") {
      f.corsCreds = true;
    } else if (key == "--cors-max-age") {
      long long n = 0;
      if (!base::ParseInt64(value, &n)) return base::Error("invalid --cors-max-age " + base::Quote(value));
      f.corsMaxAge = n;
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
