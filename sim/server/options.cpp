// The stand-in's command-line flags.
#include <string>
#include <vector>

#include "base/text.h"
#include "sim.h"

namespace tw::sim {

namespace {

// A flag's value: after "=" in the same word, or the next word (consumed).
bool takeValue(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string* value) {
  // This is a reference to the flag's own word, so it still names the flag after the last branch
  // below moves i on.
  const std::string& w = args[i];
  // For "--port=8080" the prefix "--port=" has 7 characters, name.size() + 1, so the value is
  // "8080". "--port=" alone yields an empty value and still counts as a match.
  if (base::HasPrefix(w, name + "=")) {
    *value = w.substr(name.size() + 1);
    return true;
  }
  // A flag that ends the command line has no next word and does not match, so ParseSimOptions
  // reports it as unknown.
  if (w == name && i + 1 < args.size()) {
    *value = args[++i];
    return true;
  }
  return false;
}

}  // namespace

std::string SimUsage() {
  // The defaults printed below are read from a fresh SimOptions, so the text follows a change to
  // them.
  SimOptions d;
  return "Usage: tw-sim [flags]\n"
         "Serves a local stand-in of the Tarnwick auth server and deployment manager\n"
         "on 127.0.0.1, for trying tw without the platform.\n"
         "Flags:\n"
         "  --port=<n>            Port to listen on (default 0: a free port)\n"
         "  --state-dir=<dir>     Where pod folders live (default: a temporary directory,\n"
         "                        removed on exit)\n"
         "  --email=<email>       Demo account e-mail (default " +
         d.email +
         ")\n"
         "  --password=<pass>     Demo account password (default " +
         d.password +
         ")\n"
         "  --token-ttl=<s>       Access-token lifetime in seconds (default " +
         std::to_string(d.token_ttl) +
         ")\n"
         "  --api-key[=twk_...]   Create an API key for the demo account (or accept the\n"
         "                        given one) and print it\n"
         "  --releases=<dir>      Serve the files of <dir> as the release download base\n"
         "                        /downloads/tw/\n"
         "  --verbose             Log every request (method, path, status) on stderr\n";
}

base::Result<SimOptions> ParseSimOptions(const std::vector<std::string>& args) {
  SimOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    std::string v;
    if (w == "-h" || w == "--help") {
      // Parsing goes on after this, so a bad flag later on still returns an error.
      o.help = true;
    } else if (takeValue(args, i, "--port", &v)) {
      long long n = 0;
      // 0 is valid and asks for a free port. The upper limit also keeps the cast to int lossless.
      if (!base::ParseInt64(v, &n) || n < 0 || n > 65535) return base::Error("invalid --port " + base::Quote(v));
      o.port = static_cast<int>(n);
    } else if (takeValue(args, i, "--token-ttl", &v)) {
      long long n = 0;
      if (!base::ParseInt64(v, &n) || n < 1) return base::Error("invalid --token-ttl " + base::Quote(v));
      o.token_ttl = n;
    } else if (takeValue(args, i, "--state-dir", &v)) {
      o.state_dir = v;
    } else if (takeValue(args, i, "--email", &v)) {
      if (base::Trim(v).empty()) return base::Error("--email needs a value");
      o.email = base::Trim(v);
    } else if (takeValue(args, i, "--password", &v)) {
      if (v.empty()) return base::Error("--password needs a value");
      o.password = v;
    } else if (takeValue(args, i, "--releases", &v)) {
      o.releases_dir = v;
    } else if (w == "--api-key") {
      // The bare form does not go through takeValue, which would swallow the next word: "--api-key
      // --verbose" sets both options.
      o.create_api_key = true;
    } else if (base::HasPrefix(w, "--api-key=")) {
      // The prefix "--api-key=" is 10 characters long. An empty key fails the twk_ check that
      // follows.
      o.api_key = w.substr(10);
      if (!base::HasPrefix(o.api_key, "twk_")) return base::Error("--api-key must start with twk_");
    } else if (w == "--verbose" || w == "-v") {
      o.verbose = true;
    } else {
      return base::Error("unknown flag " + w + " (see tw-sim --help)");
    }
  }
  // When a flag with a value is repeated, the last one wins.
  return o;
}

}  // namespace tw::sim
