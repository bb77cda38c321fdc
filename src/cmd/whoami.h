// The whoami command: what the session file says about the signed-in user,
// without contacting any service; with --check, what the auth server says.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

base::Status RunWhoami(const std::vector<std::string>& args);
const std::vector<FlagSpec>& WhoamiFlags();
// The record with the identity the auth server gives for its token (the
// token renewed first when due, and once more if refused); an error with the
// server's answer when it refuses or cannot be reached.
base::Result<config::Config> CheckSession(config::Config cfg);

// The lines RunWhoami prints for a record, given the current time.
std::string WhoamiText(const config::Config& cfg, std::time_t now);
// The same as one JSON object (`whoami --json`): identity, manager, when the
// access token expires (UTC) and how it is renewed; never a token or key.
std::string WhoamiJson(const config::Config& cfg, std::time_t now);
// RFC 1123 in the local time zone: "Mon, 02 Jan 2006 15:04:05 MST".
std::string FormatRFC1123Local(std::time_t t);

}  // namespace tw::cmd
