// A deployment's public names: list, DNS check, add (another free name, or a
// custom name once it points at this machine), set port / CORS / access log /
// primary, remove. Custom names are looked up in the hosts file and the
// .localhost zone only, so that the stand-in never sends a DNS query.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "context.h"

namespace tw::sim {

namespace {

// Reported to clients as `target_ips` in the DNS check. The verdict itself comes from isLoopback,
// which accepts more than this one address.
const std::vector<std::string> kTargets = {"127.0.0.1"};

bool isLoopback(const std::string& addr) { return base::HasPrefix(addr, "127.") || addr == "::1"; }

// Expects a name already trimmed and lower-cased, as the handlers pass it: an upper-case letter
// fails the character test. At least one dot is required, so `localhost` is refused while
// `app.localhost` passes. `my-app.test` is fine, `-app.test` is not.
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos) return false;
  for (const auto& label : base::Split(name, ".")) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
  }
  return true;
}

// Collects the distinct addresses of a name in hosts-file order. An empty result means the name is
// unknown; a hosts file that cannot be opened ends the same way, because the first getline fails.
std::vector<std::string> resolveLocally(const std::string& name) {
  if (name == "localhost" || base::HasSuffix(name, ".localhost")) return {"127.0.0.1"};
  std::vector<std::string> found;
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    auto fields = base::Fields(line);
    for (size_t i = 1; i < fields.size(); ++i) {
      if (base::EqualFold(fields[i], name) && std::find(found.begin(), found.end(), fields[0]) == found.end()) {
        found.push_back(fields[0]);
      }
    }
  }
  return found;
}

// Serves both the check in handleGet and the refusal in handleAdd, which reads `verified` back out
// of the result.
base::Json dnsCheck(const std::string& name) {
  const auto found = resolveLocally(name);
  // all_of is true for an empty list, hence the separate emptiness test. A single outside address
  // spoils the verdict: loopback plus one other gives `wrong_target`.
  const bool verified = !found.empty() && std::all_of(found.begin(), found.end(), isLoopback);
  base::Json check = {{"domain", name},
                      {"target_ips", kTargets},
                      {"point_to", std::string("edge.") + kFreeZone},
                      {"verified", verified},
                      {"found_addrs", found}};
  if (verified) {
    check["reason"] = "ok";
    check["diagnosis"] = "";
    check["instructions"] = "";
  } else if (found.empty()) {
    check["reason"] = "no_records";
    check["diagnosis"] = name + " does not resolve to any address yet.";
    check["instructions"] = "Add \"127.0.0.1 " + name + "\" to /etc/hosts, or use a name under .localhost.";
  } else {
    check["reason"] = "wrong_target";
    check["diagnosis"] = name + " resolves to " + base::Join(found, ", ") + ", not only to this machine.";
    check["instructions"] = "Point " + name + " at 127.0.0.1 only.";
  }
  return check;
}

// A CORS policy as the client sends it; the reason when it is not one.
std::string corsProblem(const base::Json& cors) {
  if (!cors.is_object()) return "cors must be an object or null";
  const auto& origins = base::JsonMember(cors, "allowOrigins");
  if (!origins.is_array() || origins.empty()) return "cors.allowOrigins must list at least one origin";
  bool wildcard = false;
  for (const auto& o : origins) {
    if (!o.is_string() || o.get<std::string>().empty()) return "cors.allowOrigins holds an empty or non-text origin";
    wildcard = wildcard || o.get<std::string>() == "*";
  }
  // The wildcard is judged after the loop because it clashes only in combination: ["*"] alone
  // passes, ["*"] with allowCredentials is refused, even when other origins stand beside it.
  if (wildcard && base::JsonBool(cors, "allowCredentials")) {
    return "browsers refuse credentials with the origin \"*\": list the origins instead";
  }
  return "";
}

// Sets one flag and clears the others in the same pass, which keeps a single primary. The name
// must already be in the list, or the deployment would end up with no primary at all.
void makePrimary(Deployment& d, const std::string& name) {
  for (auto& e : d.domains) e.primary = e.domain == name;
}

void sendDomains(httplib::Response& res, const std::string& message, const Deployment& d, bool restarting,
                 int status = 200) {
  SendOk(res, message, {{"domains", DomainListJson(d.domains)}, {"restarting", restarting}}, status);
}

// Call with `ctx.state.mu` held, and keep it held while using the result, which points into the
// shared state. On nullptr the error response has already been written, so the caller just
// returns.
Deployment* target(Context& ctx, const std::string& ref, const Identity& who, httplib::Response& res) {
  if (ref.empty()) {
    SendError(res, 400, "deployment id is required");
    return nullptr;
  }
  Deployment* d = ctx.state.Find(ref, who.velmora_id);
  if (d == nullptr) {
    SendError(res, 404, "deployment '" + ref + "' not found");
    return nullptr;
  }
  if (d->kind == "db") {
    SendError(res, 400, "'" + ref + "' is a database: it has no public names");
    return nullptr;
  }
  return d;
}

void handleGet(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  std::lock_guard lock(ctx.state.mu);
  Deployment* d = target(ctx, Param(req, "id"), who, res);
  if (d == nullptr) return;
  const std::string name = base::ToLower(base::Trim(Param(req, "domain")));
  // Without a name the request lists the deployment's domains; with one it checks that name,
  // whether or not it has been added yet.
  if (name.empty()) return SendOk(res, "", DomainListJson(d->domains));
  if (!validName(name)) return SendError(res, 400, "invalid domain name " + base::Quote(name));
  SendOk(res, "", dnsCheck(name));
}

void handleAdd(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  auto body = JsonBody(req, res);
  if (!body) return;
  State& st = ctx.state;
  std::lock_guard lock(st.mu);
  Deployment* d = target(ctx, base::JsonString(*body, "deploymentId"), who, res);
  if (d == nullptr) return;
  std::string name = base::ToLower(base::Trim(base::JsonString(*body, "domain")));
  std::string kind = "custom";
  if (name.empty()) {
    auto free = st.FreeDomain(d->pod_name);
    if (!free) return SendError(res, 500, free.error().message());
    name = *free;
  }
  if (!validName(name)) return SendError(res, 400, "invalid domain name " + base::Quote(name));
  // The suffix decides the kind, so a name the client typed inside the free zone counts as free
  // too and skips the DNS check below.
  if (base::HasSuffix(name, std::string(".") + kFreeZone)) kind = "free";
  if (st.DomainTaken(name)) return SendError(res, 409, name + " is already in use");
  const int64_t port = base::JsonInt(*body, "port");
  // Zero passes here and means "no port given"; it is replaced by the internal port further down.
  if (port < 0 || port > 65535) return SendError(res, 400, "port must be between 1 and 65535");
  const base::Json& cors = base::JsonMember(*body, "cors");
  if (!cors.is_null()) {
    if (auto why = corsProblem(cors); !why.empty()) return SendError(res, 400, why);
  }
  if (kind == "custom") {
    base::Json check = dnsCheck(name);
    // The whole check goes along with the refusal, so the client can show the diagnosis and
    // instructions.
    if (!check["verified"].get<bool>()) return SendError(res, 422, name + " is not connected yet", check);
  }
  DomainEntry e;
  e.domain = name;
  e.kind = kind;
  e.port = port > 0 ? port : d->internal_port;
  e.access_log = base::JsonBool(*body, "accessLog");
  e.cors = cors;
  // With internal port 8080, a request for port 0 or 8080 reports no restart, while 9000 does.
  const bool restarting = e.port != d->internal_port;
  // The first domain becomes primary even if the client did not ask for it.
  const bool primary = d->domains.empty() || base::JsonBool(*body, "primary");
  // The entry must be in the list before makePrimary looks for its name.
  d->domains.push_back(e);
  if (primary) makePrimary(*d, name);
  st.Log(*d, "[domains] " + name + " added (port " + std::to_string(e.port) + ")");
  sendDomains(res, "Added " + name + (restarting ? "; publishing port " + std::to_string(e.port) : ""), *d, restarting,
              201);
}

void handleSet(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  auto body = JsonBody(req, res);
  if (!body) return;
  State& st = ctx.state;
  std::lock_guard lock(st.mu);
  Deployment* d = target(ctx, base::JsonString(*body, "deploymentId"), who, res);
  if (d == nullptr) return;
  const std::string name = base::ToLower(base::Trim(base::JsonString(*body, "domain")));
  auto it = std::find_if(d->domains.begin(), d->domains.end(), [&](const DomainEntry& e) { return e.domain == name; });
  if (it == d->domains.end()) return SendError(res, 404, name + " is not a domain of " + d->id);
  const int64_t port = base::JsonInt(*body, "port");
  if (port < 0 || port > 65535) return SendError(res, 400, "port must be between 1 and 65535");
  // Both the port and the policy are validated before the entry is touched, so a refused request
  // leaves it unchanged.
  if (body->contains("cors") && !(*body)["cors"].is_null()) {
    if (auto why = corsProblem((*body)["cors"]); !why.empty()) return SendError(res, 400, why);
  }
  bool restarting = false;
  if (port > 0 && port != it->port) {
    it->port = port;
    restarting = true;
  }
  // A missing key keeps the old policy, whereas an explicit null clears it. The access log
  // likewise changes only when its key is present.
  if (body->contains("cors")) it->cors = (*body)["cors"];
  if (body->contains("accessLog")) it->access_log = base::JsonBool(*body, "accessLog");
  if (base::JsonBool(*body, "primary")) makePrimary(*d, name);
  st.Log(*d, "[domains] " + name + " updated");
  sendDomains(res, "Updated " + name, *d, restarting);
}

void handleRemove(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  State& st = ctx.state;
  std::lock_guard lock(st.mu);
  Deployment* d = target(ctx, Param(req, "id"), who, res);
  if (d == nullptr) return;
  const std::string name = base::ToLower(base::Trim(Param(req, "domain")));
  auto it = std::find_if(d->domains.begin(), d->domains.end(), [&](const DomainEntry& e) { return e.domain == name; });
  if (it == d->domains.end()) return SendError(res, 404, name + " is not a domain of " + d->id);
  // A sole domain may go even though it is primary; with two or more, removing the primary would
  // leave the rest without one.
  if (it->primary && d->domains.size() > 1) {
    return SendError(
        res, 409,
        name + " is the primary domain: remove the others first, or make another one primary with: tw domains " +
            d->id + " set <domain> --primary");
  }
  d->domains.erase(it);
  st.Log(*d, "[domains] " + name + " removed");
  sendDomains(res, "Removed " + name + (d->domains.empty() ? "; the deployment is now private" : ""), *d, false);
}

}  // namespace

void RegisterDomainRoutes(httplib::Server& svr, Context& ctx) {
  // The handlers keep a reference to `ctx`, so it must outlive the server. `fn` is captured by
  // value because this lambda's parameter is gone once the route is registered.
  auto route = [&ctx](void (*fn)(Context&, const httplib::Request&, httplib::Response&, const Identity&)) {
    return Guarded(ctx, [&ctx, fn](const auto& req, auto& res, const Identity& who) { fn(ctx, req, res, who); });
  };
  svr.Get("/deployments/domains", route(handleGet));
  svr.Post("/deployments/domains", route(handleAdd));
  svr.Patch("/deployments/domains", route(handleSet));
  svr.Delete("/deployments/domains", route(handleRemove));
}

}  // namespace tw::sim
