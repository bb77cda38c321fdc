// The logout command: revokes the session at the auth server and removes the
// session file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

// Never fails: a refused or unreachable revocation is only a warning.
base::Status RunLogout(const std::vector<std::string>& args);
// POSTs the record's refresh token to /v1/auth/logout (10 s).
base::Status revokeRemoteSession(const config::Config& cfg);

}  // namespace tw::cmd
