// The tunnel command: finds, fetches when needed (SHA-256 verified) and runs
// the separate tunnel client tw-tunnel in the foreground.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// Runs the tunnel client with the words (every --update-client removed).
// When the client ends with a non-zero status, the process exits at once
// with that status and prints nothing.
base::Status RunTunnel(const std::vector<std::string>& args);
// What tw itself reads is --update-client; the client reads the others.
const std::vector<FlagSpec>& TunnelFlags();
void PrintTunnelUsage(std::ostream& out);

// Where the client is looked for, in order: next to the CLI (links
// resolved), then ~/.tw/bin. A location whose base cannot be found is left out.
std::vector<std::string> tunnelCandidates();
// The version the client at `path` reports for --version (last word of its
// output), or "" when it cannot run, fails or prints nothing.
std::string tunnelVersion(const std::string& path);
// Whether files can be created in `dir`; creates it (and its parents) first.
bool writableDir(const std::string& dir);
// Where a fetched client goes: the first candidate that exists in a writable
// directory, else the first candidate whose directory is writable.
base::Result<std::string> TunnelInstallTarget(const std::vector<std::string>& candidates);
// A client that reports the CLI's version, fetched and installed when none
// does or when `update` is set.
base::Result<std::string> ensureTunnelBinary(bool update);

}  // namespace tw::cmd
