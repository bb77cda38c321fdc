// Pod lifecycle actions: one POST per action, the ID taken from the words or
// from the project's deployment-ID file.
#include "cmd/lifecycle.h"

#include <chrono>
#include <iostream>

#include "base/form.h"
#include "base/text.h"
#include "cmd/client.h"
#include "config/config.h"
#include "config/project.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::seconds kLifecycleTimeout{30};

}  // namespace

base::Status performLifecycleAction(const std::string& action, const std::vector<std::string>& words) {
  // There is no help option here: every word with a leading "-" is skipped.
  std::string id;
  for (const auto& w : words) {
    if (base::HasPrefix(w, "-") || w.empty()) continue;
    id = w;
    break;
  }
  if (id.empty()) id = config::FindDeploymentID("");
  if (id.empty()) return base::Error(base::Sprintf("usage: tw %s <PodID|DeploymentID>", action));

  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  auto reply = ExecuteWithFailover(cfg, kLifecycleTimeout, [&](const std::string& base_url) -> base::Result<base::Request> {
    base::Request req;
    req.method = "POST";
    req.url = base::Sprintf("%s/deployments/%s?id=%s", base_url, action, base::QueryEscape(id));
    return req;
  });
  if (!reply) return reply.error();

  base::Response& resp = *reply->response;
  const int status = resp.status();
  const std::string body = resp.ReadAllLenient();
  resp.Close();
  if (status >= 400) {
    return base::Error(base::Sprintf("%s failed (HTTP %d): %s", action, status, base::Trim(body)));
  }
  std::cout << base::Sprintf("Pod '%s' %s action completed.\n", id, action);
  return base::OK;
}

}  // namespace tw::cmd
