// The `deployments` command: the table of the user's deployments and the
// attachment of a database or a database UI to a deployment.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/shared/records.h"
#include "cmd/shared/words.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

// The list table: header, rule and one line per record, widths in characters.
std::string FormatDeploymentsTable(const std::vector<PodListRecord>& pods);

// `tw deployments [ls|list|attach ...]`
base::Status RunDeployments(const std::vector<std::string>& words);
// The flags of the list of deployments.
const std::vector<FlagSpec>& ListFlags();
// Prints the table of the user's deployments (also `tw pod ls`); `words`
// are the flags after "ls".
base::Status runDeploymentsList(const std::vector<std::string>& words);
// `attach <db|dbui> <name> <deploymentId>` (also `tw deploy attach ...`).
base::Status runDeploymentsAttach(const std::vector<std::string>& words);
void printDeploymentsUsage(std::ostream& out = std::cout);

}  // namespace tw::cmd
