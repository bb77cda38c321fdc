// Pod lifecycle actions: one POST per action, the ID taken from the words or
// from the project's deployment-ID file.
#include "cmd/lifecycle.h"

#include <chrono>
#include <iostream>

#include "base/form.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::seconds kLifecycleTimeout{30};

}  // namespace

base::Status performLifecycleAction(const std::string& action, const std::vector<std::string>& words) {
  // The actions know no flags: a word with a leading "-" is refused before
  // anything is sent (after "--" it is the ID).
  if (auto err = CheckFlags(words, {})) return err;
  const std::vector<std::string> plain = PlainWords(words, {}, LoneDash::Ignored);
  const bool idGiven = !plain.empty();
  std::string id = idGiven ? plain.front() : std::string();
  if (idGiven) {
    if (auto err = RefuseEmptyID(id)) return err;
  } else {
    id = config::FindDeploymentID("");
  }
  if (id.empty()) return base::Error(base::Sprintf("usage: tw %s <PodID|DeploymentID>", action));

  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  auto reply = CallExpectingSuccess(
      cfg, kLifecycleTimeout,
      [&](const std::string& base_url) -> base::Result<http::Request> {
        http::Request req;
        req.method = "POST";
        req.url = base::Sprintf("%s/deployments/%s?id=%s", base_url, action, base::QueryEscape(id));
        return req;
      },
      RefusedAs(std::string(action) + " failed"));
  if (!reply) return reply.error();
  std::cout << base::Sprintf("Pod '%s' %s action completed.\n", id, action);
  return base::OK;
}

}  // namespace tw::cmd
