// The `update` command: inside a deployed project directory it uploads the
// code again (sync); elsewhere, or with a new image, it sends new settings.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// `tw update [DeploymentID|Name] [flags]`
base::Status RunUpdate(const std::vector<std::string>& words);
// Uploads the payload of `projectDir` for the deployment and follows the job
// (with `detach`, names the accepted job and ends).
base::Status runUpdateSync(const std::string& deploymentRef, const std::string& projectDir,
                           const std::string& templateName, bool detach = false);
// Sends new settings (template, image, port) and follows the job, as above.
base::Status runUpdateRemote(const std::string& deploymentRef, const std::string& templateName,
                             const std::string& image, int64_t port, bool detach = false);
// The sync query: id, name and, when given, template, form-encoded in that order.
std::string UpdateSyncQuery(const std::string& deploymentRef, const std::string& projectDir,
                            const std::string& templateName);
void printUpdateUsage(std::ostream& out = std::cout);
// The flags update reads; -z and --json only with --dry-run.
const std::vector<FlagSpec>& UpdateFlags();

}  // namespace tw::cmd
