// Release distribution: the release download base, verified downloads of the
// CLI's own executables and the start-up cleanup of replaced ones.
#pragma once

#include <string>

namespace tw::cmd {

// --- Interface ---

// Local file names of the two executables ("tw", "tw-tunnel" plus the
// platform's executable suffix).
std::string CLIFileName();
std::string TunnelFileName();

// The release download base, always ending in "/": TW_DOWNLOAD_BASE from the
// process environment (trimmed, "/" appended) or the build's default. Fixed
// the first time it is asked for, which the front end does at start-up.
const std::string& DownloadBase();
// Host name of the release download base, for the self-update usage line.
std::string DownloadHost();

// Removes "tw.old" and "tw-tunnel.old" (with the executable suffix) next to
// the running executable. Reports nothing; every failure is ignored.
void CleanupOldBinaries();

}  // namespace tw::cmd
