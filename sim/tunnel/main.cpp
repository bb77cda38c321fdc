// Stand-in for the platform's tunnel client: checks its words, says which
// public URL would reach which local port, and stays up until interrupted.
// It forwards no traffic; it is what `tw tunnel` fetches, probes and runs.
#include "wait.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifndef TW_TUNNEL_VERSION
// Reads the command line, prints the public URL and local port a tunnel would have, and then waits
// to be stopped. Options are taken one word at a time and checked as they are read; the first bad
// one ends the program through reject. What is left unset is filled in after the loop: a random
// name for the host and an environment variable for the server. The build may define the version
// itself, and this value is used only if it does not.
#define TW_TUNNEL_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kZone = "tunnel.tarnwick.example";
constexpr int kDefaultPort = 3000;

struct Options {
  int port = kDefaultPort;
  bool port_given = false;
  std::string domain;
  std::string subdomain;
  std::string server;
};

// The caller picks the stream: requested help goes to stdout, while reject shows the same text on
// stderr.
void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tw-tunnel [port] [--domain=<domain>] [--subdomain=<sub>] [--deployment-server=<url>]\n"
               "Exposes http://localhost:<port> (default %d) at a public HTTPS URL until interrupted.\n"
               "  --domain=<domain>          a custom domain already pointed at the tunnel service\n"
               "  --subdomain=<sub>          a name under %s (a random one otherwise)\n"
               "  --deployment-server=<url>  the deployment manager to register with\n"
               "  --version                  print the version\n",
               kDefaultPort, kZone);
}

// Returns the exit status, so main can report an error and leave in one statement.
int reject(const std::string& what) {
  std::fprintf(stderr, "tw-tunnel: %s\n", what.c_str());
  usage(stderr);
  return 2;
}

bool isLabel(const std::string& s) {
  // 63 characters is the DNS limit for one label, and a hyphen may not stand at either end.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isDomain(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  size_t start = 0;
  int labels = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // An empty label fails here, which rules out "a..b", a leading dot and a trailing dot.
    if (!isLabel(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" is refused; "example.com" has two and passes.
  return labels >= 2;
}

bool parsePort(const std::string& s, int* port) {
  // Five digits keep `v` at 99999 or less, so it cannot overflow before the range check. `port` is
  // written only on success, which lets main pass its default straight in.
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// Takes "--name=value" or "--name value"; true when `words[*i]` was the option.
bool takeOption(const std::vector<std::string>& words, size_t* i, const std::string& name, std::string* value,
                bool* missing) {
  const std::string& w = words[*i];
  // The "=" is part of the comparison, so "--domains=x" is not taken for "--domain". An empty
  // value after it is passed on for the caller to reject.
  if (w.rfind(name + "=", 0) == 0) {
    *value = w.substr(name.size() + 1);
    return true;
  }
  if (w != name) return false;
  // Still reports a match when the value is absent, so that main names the option instead of
  // calling it an unexpected argument.
  if (*i + 1 >= words.size()) {
    *missing = true;
    return true;
  }
  *value = words[++*i];
  return true;
}

std::string randomName() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // Both bounds are inclusive and sizeof counts the closing zero: 37 - 2 gives 35, the index of
  // "9".
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 8; ++i) out += kChars[pick(rd)];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 1 && words[0] == "--version") {
    std::printf("tw-tunnel %s\n", TW_TUNNEL_VERSION);
    return 0;
  }

  Options o;
  for (size_t i = 0; i < words.size(); ++i) {
    // Stays on the option word even when takeOption moves `i` on to its value.
    const std::string& w = words[i];
    if (w == "-h" || w == "--help") {
      usage(stdout);
      return 0;
    }
    bool missing = false;
    std::string value;
    if (takeOption(words, &i, "--domain", &value, &missing)) {
      if (missing || !isDomain(value)) return reject("invalid --domain " + value);
      o.domain = value;
    } else if (takeOption(words, &i, "--subdomain", &value, &missing)) {
      if (missing || !isLabel(value)) return reject("invalid --subdomain " + value);
      o.subdomain = value;
    } else if (takeOption(words, &i, "--deployment-server", &value, &missing)) {
      if (missing || value.empty()) return reject("--deployment-server needs a URL");
      o.server = value;
    } else if (!o.port_given && parsePort(w, &o.port)) {
      // A second number is then no longer read as a port and ends up as an unexpected argument.
      o.port_given = true;
    } else {
      return reject("unexpected argument " + w);
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (!o.domain.empty() && !o.subdomain.empty()) return reject("--domain and --subdomain exclude each other");
  if (o.server.empty()) {
    const char* env = std::getenv("TW_DEPLOYMENT_MANAGER");
    // An empty variable counts as unset.
    o.server = env != nullptr && *env != '\0' ? env : "(the platform's default)";
  }

  PrepareStop();

  // A custom domain is used as it is, while a subdomain gets the zone added: "demo" becomes
  // demo.tunnel.tarnwick.example.
  std::string host = !o.domain.empty() ? o.domain : (o.subdomain.empty() ? randomName() : o.subdomain) + "." + kZone;
  std::printf("tw-tunnel %s (local stand-in: no traffic is forwarded)\n", TW_TUNNEL_VERSION);
  std::printf("Deployment server: %s\n", o.server.c_str());
  std::printf("Public URL:        https://%s\n", host.c_str());
  std::printf("Local target:      http://localhost:%d\n", o.port);
  std::printf("Tunnel open. Press Ctrl-C to close it.\n");
  // Output to a pipe is buffered, and without this a parent process would see none of these lines
  // while the program waits.
  std::fflush(stdout);

  WaitForStop();
  std::printf("Tunnel closed.\n");
  std::fflush(stdout);
  return 0;
}
