// Release distribution: the release download base, verified downloads of the
// CLI's own executables and the start-up cleanup of replaced ones.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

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
// The release download base as progress lines show it: a password in the
// URL's user part is replaced by "***", as in every message.
std::string DisplayedDownloadBase();

// Removes "tw.old" and "tw-tunnel.old" (with the executable suffix) next to
// the running executable, and the temporaries of killed runs that the
// ledger of files tw made records (platform::SweepLedger). Reports nothing;
// every failure is ignored.
void CleanupOldBinaries();

// The release base a TW_DOWNLOAD_BASE value names: trimmed, "/" appended;
// blank gives the build's default.
std::string DownloadBaseFrom(std::string_view value);

// Name of an executable's release asset for a system and processor:
// "N.exe" on windows, "N" on linux/amd64, "N-os-arch" elsewhere.
std::string assetName(const std::string& name, const std::string& os, const std::string& arch);
// The same for the running platform.
std::string assetName(const std::string& name);

// Asset file name -> expected lower-case SHA-256 digest; empty for a name
// the list gives two different digests, which matches no download.
using ChecksumTable = std::map<std::string, std::string>;

// Reads a checksum list in the usual "digest  name" format (see release.cpp
// for the exact rules). Lines that are not entries are skipped.
ChecksumTable ParseSHA256Sums(std::string_view text);

// The largest release asset downloaded: an executable is far smaller, so a
// larger stream is not one, and never fills the disk beside the program.
inline constexpr int64_t kReleaseAssetLimit = int64_t{512} << 20;

// Fetches and reads <base>SHA256SUMS; fails when it holds no entry.
base::Result<ChecksumTable> fetchSHA256Sums(const std::string& base = DownloadBase());

// Downloads <base><asset> into a new hidden temporary file in `dir` and
// returns its path once its digest matches SHA256SUMS; the file then has mode
// 0755. On any failure no temporary file is left behind.
// An asset larger than `limit` bytes (announced or sent) fails the download.
base::Result<std::string> downloadVerified(const std::string& asset, const std::string& dir,
                                           const std::string& base = DownloadBase(),
                                           int64_t limit = kReleaseAssetLimit);

// downloadVerified with the checksum list already read.
base::Result<std::string> DownloadListed(const std::string& asset, const ChecksumTable& sums, const std::string& dir,
                                         const std::string& base = DownloadBase(), int64_t limit = kReleaseAssetLimit);

// Moves `verified` to `target`; an existing target is first moved aside to
// target + ".old" (replacing an earlier one), never overwritten in place.
// On failure `verified` is removed; a target already moved aside stays there.
base::Status replaceFile(const std::string& verified, const std::string& target);

}  // namespace tw::cmd
