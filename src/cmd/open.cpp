// The open command: asks the deployment manager for a deployment's public
// names and hands https://<primary> to the system's browser opener.
#include "cmd/open.h"

#include <iostream>

#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/records.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Turns a deployment ID, given as a word or found for the working directory, into an https address
// and opens it in the browser. The ID goes into a GET for the deployment's domains, and the
// primary one is picked from the reply's "data". That name must pass the host check before it is
// printed or handed to the opener.
constexpr std::chrono::seconds kOpenTimeout{60};

}  // namespace

// Splits at the first colon, so "a.com:8443" passes, while "a.com:1:2" leaves "1:2" as the port
// and is refused for its second colon. The limit of 253 characters covers the host without its
// port.
bool UsableHostName(const std::string& domain) {
  const size_t colon = domain.find(':');
  const std::string host = domain.substr(0, colon);
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = domain.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

base::Status RunOpen(const std::vector<std::string>& words) {
  if (auto err = CheckFlags(words, {})) return err;
  const auto plain = PlainWords(words, {});
  std::string id;
  if (!plain.empty()) {
    id = base::Trim(plain.front());
    // An ID that was given but is refused ends the command; it does not fall back to the working
    // directory's deployment.
    if (auto err = RefuseEmptyID(id)) return err;
  } else {
    id = config::FindDeploymentID("");
    if (id.empty()) {
      return base::Error("deployment ID is required (or run inside a project directory with .tw-deployment-id)");
    }
  }

  auto loaded = config::Load();
  // Null when no session loads; otherwise it points into loaded, which must outlive the call
  // below.
  config::Config* cfg = loaded ? &*loaded : nullptr;
  const RequestBuilder build = [&id](const std::string& baseURL) -> base::Result<http::Request> {
    http::Request req;
    req.method = "GET";
    req.url = baseURL + "/deployments/domains?id=" + base::QueryEscape(id);
    return req;
  };
  auto reply = CallExpectingSuccess(cfg, kOpenTimeout, build, RefusedAs("open failed"));
  if (!reply) return reply.error();
  // Checked before parsing, so that a reply cut short is reported as such and not as bad JSON.
  if (reply->brokenOff) return base::Error::Wrap("failed to read the domains of " + base::Quote(id), *reply->brokenOff);
  auto parsed = base::ParseJson(reply->body);
  if (!parsed) return base::Error("failed to parse domains list: the reply is not JSON");
  const std::string domain = PrimaryDomain(DomainListFromJson(base::JsonMember(*parsed, "data")));
  if (domain.empty()) {
    return base::Error(
        base::Sprintf("deployment %s has no public domain (add one with: tw domains %s add)", base::Quote(id), id));
  }
  if (!UsableHostName(domain)) {
    return base::Error("the server named no usable domain for " + base::Quote(id) + ": " + base::Quote(domain));
  }
  const std::string url = "https://" + domain;
  std::cout << "Opening " << url << "\n" << std::flush;
  if (auto err = platform::OpenURL(url)) {
    return base::Error("no browser could be started (" + err->message() + "); open " + url + " by hand");
  }
  return base::OK;
}

}  // namespace tw::cmd
