// The job that a deploy, a code sync or a settings update starts: the reply
// that names it, the poll that follows it to a running pod or a failure, and
// the warm-up of the pod's new domain.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "http/http.h"

namespace tw::cmd {

// --- Interface ---

// Reads a deploy, sync or update reply and follows the job it started. A
// deployment ID in the reply is saved in `projectDir` (when given) as soon as
// the job is accepted, before its outcome is known. With `detach` the job is
// not followed: the accepted job is named (with --json, the reply is printed)
// and the command ends.
base::Status handleDeployResponse(config::Config* cfg, http::Response& reply, const std::string& baseURL,
                                  bool jsonOutput, const std::string& projectDir, bool detach = false);

struct PollSettings {
  int attempts = 600;
  std::chrono::milliseconds interval{500};
};
// Polls the job at `baseURL` until the pod runs or fails. A session the
// service refuses is renewed once per poll, however often it says 401.
base::Status pollJobStatusWithMode(config::Config* cfg, const std::string& baseURL, const std::string& deploymentID,
                                   bool jsonOutput, const PollSettings& settings = {});
// One GET to https://<domain> (3 s) so the platform brings name and
// certificate up; the outcome is ignored.
void warmupDomainAndSSL(const std::string& domain);

}  // namespace tw::cmd
