// The `domains` command: lists, checks, adds, changes and removes the public
// names of one deployment, and explains which DNS records a name still needs.
#include "cmd/domains.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/form.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "http/http.h"

namespace tw::cmd {

// --- DNS check ---

namespace {

// Reads a list of strings strictly: false when the member is present, not
// null and not an array of strings.
bool readStrings(const base::Json& obj, const char* key, std::vector<std::string>* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  bool ok = true;
  for (const auto& item : v) {
    if (item.is_string()) {
      out->push_back(item.get<std::string>());
    } else {
      ok = false;
    }
  }
  return ok;
}

bool readString(const base::Json& obj, const char* key, std::string* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

}  // namespace

bool DecodeDomainCheck(const base::Json& data, domainCheck* out) {
  *out = domainCheck{};
  if (data.is_null()) return true;
  if (!data.is_object()) return false;
  bool ok = readString(data, "domain", &out->Domain);
  ok = readStrings(data, "target_ips", &out->TargetIPs) && ok;
  ok = readString(data, "point_to", &out->PointTo) && ok;
  const base::Json& verified = base::JsonMember(data, "verified");
  if (verified.is_boolean()) {
    out->Verified = verified.get<bool>();
  } else if (!verified.is_null()) {
    ok = false;
  }
  ok = readStrings(data, "found_addrs", &out->FoundAddrs) && ok;
  ok = readString(data, "reason", &out->Reason) && ok;
  ok = readString(data, "diagnosis", &out->Diagnosis) && ok;
  ok = readString(data, "instructions", &out->Instructs) && ok;
  return ok;
}

// Every server value is made inert: the lines are this program's own.
std::string domainCheck::Describe() const {
  using base::Inert;
  std::string text;
  if (!Diagnosis.empty()) {
    text += "  " + Inert(Diagnosis, true) + "\n";
  } else if (!Instructs.empty()) {
    text += "  " + Inert(Instructs, true) + "\n";
  }
  text +=
      "  Now resolves to: " + (FoundAddrs.empty() ? std::string("(none)") : Inert(base::Join(FoundAddrs, ", "))) + "\n";
  if (!TargetIPs.empty()) {
    text += "  Set these DNS records (and remove any other A/AAAA records for the name):\n";
    for (const auto& ip : TargetIPs) {
      const char* type = ip.find(':') == std::string::npos ? "A   " : "AAAA";
      text += "    " + Inert(Domain) + "  " + type + "  " + Inert(ip) + "\n";
    }
    if (!PointTo.empty()) text += "    (or: " + Inert(Domain) + "  CNAME  " + Inert(PointTo) + ")\n";
    text += "  Then run the command again.";
  }
  return base::TrimRightChars(text, "\n");
}

// --- Output ---

namespace {

std::string optionsCell(const DomainInfo& d) {
  std::vector<std::string> options;
  if (!d.CORS.is_null()) {
    options.push_back("cors=" + base::Join(base::JsonStringList(d.CORS, "allowOrigins"), ","));
  }
  if (d.AccessLog) options.push_back("access-log");
  return base::Join(options, " ");
}

std::string tableLine(const std::string& mark, const std::string& domain, const std::string& port,
                      const std::string& kind, const std::string& options) {
  return base::PadRight(mark, 3) + " " + base::PadRight(base::Inert(domain), 48) + " " + base::PadRight(port, 7) + " " +
         base::PadRight(base::Inert(kind), 10) + " " + base::Inert(options) + "\n";
}

}  // namespace

void printDomainList(const std::vector<DomainInfo>& domains, std::ostream& out) {
  if (domains.empty()) {
    out << "No domains: the deployment is private. Add one with: tw domains <id> add [<domain>]\n";
    return;
  }
  std::string text = tableLine("", "DOMAIN", "PORT", "KIND", "OPTIONS");
  for (const auto& d : domains) {
    text += tableLine(d.Primary ? "*" : "", d.Domain, std::to_string(d.Port), d.Kind, optionsCell(d));
  }
  text += "(* = primary)\n";
  out << text;
}

void printDomainsUsage(std::ostream& out) {
  const std::pair<const char*, const char*> commands[] = {
      {"tw domains <deploymentId>", "List the deployment's domains"},
      {"tw domains <deploymentId> check <domain>", "Check <domain>'s DNS: what to point it at (alias: challenge)"},
      {"tw domains <deploymentId> add [<domain>] [flags]", "Add a custom domain (no domain = another free name)"},
      {"tw domains <deploymentId> set <domain> [flags]", "Change port, CORS, access log or primary"},
      {"tw domains <deploymentId> remove <domain>",
       "Remove a domain (the primary goes last: then the deployment is private)"},
  };
  const std::pair<const char*, const char*> options[] = {
      {"--port=<n>", "Container port the domain serves (default: the main port; a new port is published)"},
      {"--cors=<*|origin,origin>", "CORS: \"*\" or a comma-separated list of origins (https://app.example.com)"},
      {"--cors-methods=<GET,POST>  --cors-headers=<Content-Type,Authorization>  --cors-credentials  "
       "--cors-max-age=<s>",
       ""},
      {"--no-cors", "(set) remove the CORS policy"},
      {"--access-log[=false]", "Per-domain access log"},
      {"--primary", "Make it the primary domain"},
      {"--json", "(list) The list as JSON, as the service sends it"},
  };
  std::string text = "Usage:\n";
  for (const auto& [usage, what] : commands) text += base::PadRight(std::string("  ") + usage, 60) + what + "\n";
  text += "Flags:\n";
  for (const auto& [option, what] : options) {
    text += *what ? base::PadRight(std::string("  ") + option, 29) + what + "\n" : std::string("  ") + option + "\n";
  }
  out << text;
}

// --- The command ---

namespace {

constexpr std::chrono::seconds kDomainsTimeout{60};
constexpr const char* kDomainsPath = "/deployments/domains";

struct DomainsReply {
  std::string body;
  int status = 0;
};

// One request through the failover executor; the whole body is read (what
// arrived before a read error is kept) and the reply closed.
base::Result<DomainsReply> domainsRequest(const std::string& method, const std::string& path,
                                          const std::optional<base::Json>& body) {
  // A session that does not load only means the request goes without one.
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  const std::string payload = body ? base::DumpJson(*body) : std::string();
  // The body is encoded once so that every base URL tried gets the same bytes.
  const RequestBuilder build = [&](const std::string& base_url) -> base::Result<http::Request> {
    http::Request req;
    req.method = method;
    req.url = base_url + path;
    if (body) {
      req.headers.Set("Content-Type", "application/json");
      req.body = payload;
    }
    return req;
  };
  auto reply = ExecuteWithFailover(cfg, kDomainsTimeout, build);
  if (!reply) return reply.error();

  http::Response& resp = *reply->response;
  DomainsReply out;
  out.status = resp.status();
  auto text = resp.ReadAllLenient();
  resp.Close();
  if (!text) return text.error();
  out.body = std::move(*text);
  return out;
}

std::string listQuery(const std::string& id) { return "?id=" + base::QueryEscape(id); }

std::string domainQuery(const std::string& id, const std::string& domain) {
  return listQuery(id) + "&domain=" + base::QueryEscape(domain);
}

// The add and set body; `cors` is decided by the caller because the two
// actions treat --no-cors differently.
base::Json changeBody(const std::string& id, const std::string& domain, const domainFlags& f) {
  base::Json body = base::Json::object();
  body["deploymentId"] = id;
  body["domain"] = domain;
  if (f.port > 0) body["port"] = f.port;
  if (f.accessLog) body["accessLog"] = *f.accessLog;
  if (f.primary) body["primary"] = true;
  return body;
}

}  // namespace

base::Status RunDomains(const std::vector<std::string>& given) {
  // A "--" in the place of the ID or of the action ends the options there:
  // it is dropped, the words after it take those places whatever they look
  // like, and the option reader is told that the rest are plain words.
  std::vector<std::string> words = given;
  const size_t end = OptionsEnd(words, DomainChangeFlags());
  const bool endsEarly = end < 2 && end < words.size();
  if (endsEarly) words.erase(words.begin() + static_cast<std::ptrdiff_t>(end));
  if (words.empty()) {
    printDomainsUsage();
    return base::OK;
  }
  const std::string id = base::Trim(words[0]);
  // A flag in the place of the action is one of the list's ("--json").
  const bool actionGiven = words.size() > 1 && (endsEarly || !base::HasPrefix(words[1], "-"));
  const std::string action = actionGiven ? words[1] : "list";
  const size_t optionsStart = actionGiven ? 2 : 1;
  if (auto err = RefuseEmptyID(id)) return err;
  std::vector<std::string> options(words.begin() + static_cast<std::ptrdiff_t>(optionsStart), words.end());
  if (endsEarly) options.insert(options.begin(), "--");
  auto flags = parseDomainFlags(options);
  if (!flags) return flags.error();
  const domainFlags& f = *flags;
  const std::string domain = f.positional.empty() ? std::string() : f.positional.front();

  std::string method;
  std::string path = kDomainsPath;
  std::optional<base::Json> body;
  const bool listing = action == "list" || action == "ls";
  if (f.json && !listing) return base::Error("unknown flag --json");
  if (listing) {
    method = "GET";
    path += listQuery(id);
  } else if (action == "check" || action == "challenge") {
    if (domain.empty()) return base::Error("usage: tw domains <deploymentId> check <domain>");
    method = "GET";
    path += domainQuery(id, domain);
  } else if (action == "add") {
    method = "POST";
    body = changeBody(id, domain, f);
    if (f.cors) (*body)["cors"] = *f.cors;
  } else if (action == "set") {
    if (domain.empty()) return base::Error("usage: tw domains <deploymentId> set <domain> [flags]");
    if (f.noCORS && f.cors) return base::Error("--cors and --no-cors together");
    method = "PATCH";
    body = changeBody(id, domain, f);
    if (f.noCORS) {
      (*body)["cors"] = nullptr;
    } else if (f.cors) {
      (*body)["cors"] = *f.cors;
    }
  } else if (action == "remove" || action == "rm") {
    if (domain.empty()) return base::Error("usage: tw domains <deploymentId> remove <domain>");
    method = "DELETE";
    path += domainQuery(id, domain);
  } else {
    printDomainsUsage();
    return base::Error("unknown action " + base::Quote(action));
  }

  auto reply = domainsRequest(method, path, body);
  if (!reply) return reply.error();

  // A body that is not JSON reads as an envelope with `success` false.
  auto parsed = base::ParseJson(reply->body);
  base::Json envelope = parsed ? std::move(*parsed) : base::Json();
  const bool success = base::JsonBool(envelope, "success");
  const base::Json& data = base::JsonMember(envelope, "data");

  if (reply->status < 400 && success) {
    if (listing && f.json) {
      envelope = base::Json();  // the document is read from the text, a record at a time
      auto document = ListAsJson(reply->body, {"data"});
      if (!document) return base::Error::Wrap("failed to parse domains list", document.error());
      std::cout << *document;
    } else if (listing) {
      if (auto err = CheckListElements(data, "data")) return base::Error::Wrap("failed to parse domains list", *err);
      printDomainList(DomainListFromJson(data));
    } else if (action == "check" || action == "challenge") {
      domainCheck check;
      (void)DecodeDomainCheck(data, &check);
      if (check.Verified) {
        std::cout << base::Sprintf("%s points at %s: ready, add it with: tw domains %s add %s\n",
                                   base::Inert(check.Domain), base::Inert(base::Join(check.TargetIPs, ", ")), id,
                                   base::Inert(check.Domain));
      } else {
        std::cout << check.Describe() << "\n";
      }
    } else {
      const std::string message = base::JsonString(envelope, "message");
      if (!message.empty()) std::cout << base::Inert(message) << "\n";
      printDomainList(DomainListFromJson(base::JsonMember(data, "domains")));
    }
    return base::OK;
  }

  // An absent `data` is no check at all; a null one decodes to an empty check.
  domainCheck check;
  if (envelope.is_object() && envelope.contains("data") && DecodeDomainCheck(data, &check) && !check.Domain.empty() &&
      !check.Verified) {
    // Several lines by design; describe() made every server value inert.
    return base::Error(base::Sprintf("%s is not connected yet.\n%s", base::Inert(check.Domain), check.Describe()),
                       base::ErrorKind::Lines);
  }
  return base::Error(base::Sprintf("HTTP %d: %s", reply->status, base::Trim(reply->body)));
}

}  // namespace tw::cmd
