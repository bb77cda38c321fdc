// Self-update: verified download of the CLI into its own directory, the
// running file moved aside, then the same for a tunnel client beside it.
#include "cmd/self_update.h"

#include <iostream>

#include "base/sha256.h"
#include "base/text.h"
#include "cmd/shared/release.h"
#include "cmd/shared/words.h"
#include "platform/platform.h"
#include "version.h"

namespace tw::cmd {

namespace {

// Whether SHA256SUMS lists `asset` with the digest of the file at `path`:
// then that file is what is published, and fetching it again would change
// nothing. A file that cannot be read is taken for outdated.
bool isPublished(const ChecksumTable& sums, const std::string& asset, const std::string& path) {
  auto listed = sums.find(asset);
  if (listed == sums.end() || listed->second.empty()) return false;
  base::Sha256 digest;
  auto read = platform::ReadFileTo(path, [&](const char* data, size_t n) -> base::Status {
    digest.Update(data, n);
    return base::OK;
  });
  if (read) return false;
  auto hex = digest.HexDigest();
  return hex && *hex == listed->second;
}

// How to update a tw that a package manager installed, by the word its
// package leaves in `installed-by`.
struct Manager {
  const char* word;
  const char* what;
  const char* how;
};
constexpr Manager kManagers[] = {
    {"deb", "its .deb package", "the new release's .deb (sudo apt install ./tw_<version>_<arch>.deb)"},
    {"rpm", "its .rpm package", "the new release's .rpm (sudo dnf install ./tw-<version>-1.<arch>.rpm)"},
    {"msi", "its Windows installer", "winget upgrade Tarnwick.tw, or the new release's .msi"},
    {"scoop", "Scoop", "scoop update tw"},
};

}  // namespace

base::Status RefuseManagedInstall(const std::string& dir) {
  // Windows packages leave the note beside tw.exe; Linux packages, whose
  // bin folder is shared, in share/tw beside it.
  for (const std::string& note :
       {platform::JoinPath(dir, "installed-by"), platform::JoinPath(platform::JoinPath(platform::DirName(dir), "share"),
                                                                    platform::JoinPath("tw", "installed-by"))}) {
    auto text = platform::ReadFileLimited(note, 256);
    if (!text) continue;
    const std::string word = base::Trim(*text);
    for (const Manager& m : kManagers) {
      if (word == m.word) {
        return base::Error(base::Sprintf(
            "this tw was installed by %s, which keeps track of its files; update it with %s", m.what, m.how));
      }
    }
    return base::Error("this tw was installed by a package manager (" + base::Quote(word) + ", " + note +
                       "), which keeps track of its files; update it with that package manager");
  }
  return base::OK;
}

base::Status RunSelfUpdate(const std::vector<std::string>& args) {
  if (auto err = CheckFlags(args, {})) return err;
  auto exe = platform::ExecutablePath();
  if (!exe) return exe.error();
  // Run through a link, the file the link points to is the one replaced, in
  // its own directory, so the link keeps working.
  std::string target = *exe;
  if (auto resolved = platform::ResolveLinks(*exe)) target = *resolved;
  const std::string dir = platform::DirName(target);
  // Before anything is fetched: a package manager's files are its own.
  if (auto err = RefuseManagedInstall(dir)) return err;

  const std::string asset = assetName("tw");
  const auto downloading = [&] {
    std::cout << base::Sprintf("Downloading %s from %s...\n", asset, DisplayedDownloadBase()) << std::flush;
  };
  // The list first: when it names the running file's digest, the published
  // build is the one running and nothing is downloaded.
  auto sums = fetchSHA256Sums();
  if (!sums) {
    downloading();
    return base::Error::Wrap("self-update failed", sums.error());
  }
  if (isPublished(*sums, asset, target)) {
    std::cout << base::Sprintf("tw is already up to date (version %s).\n", kVersion) << std::flush;
  } else {
    downloading();
    auto verified = DownloadListed(asset, *sums, dir);
    if (!verified) return base::Error::Wrap("self-update failed", verified.error());
    if (auto err = replaceFile(*verified, target)) return base::Error::Wrap("self-update failed", *err);
    std::cout << "tw CLI updated (SHA-256 verified). Run 'tw version' to see the new version.\n" << std::flush;
  }

  // Only a tunnel client beside the CLI follows it; one in the per-user
  // directory is refreshed by the tunnel command when it is found outdated.
  // One that is already the published build stays as it is.
  const std::string tunnel = platform::JoinPath(dir, TunnelFileName());
  if (!platform::PathExists(tunnel) || isPublished(*sums, assetName("tw-tunnel"), tunnel)) return base::OK;
  auto client = downloadVerified(assetName("tw-tunnel"), dir);
  if (!client) {
    std::cout << base::Sprintf("tw-tunnel not updated: %s (it is fetched again on the next 'tw tunnel')\n",
                               client.error().message());
    return base::OK;
  }
  if (auto err = replaceFile(*client, tunnel)) {
    std::cout << base::Sprintf("tw-tunnel not updated: %s\n", err->message());
    return base::OK;
  }
  std::cout << "tw-tunnel updated (SHA-256 verified).\n";
  return base::OK;
}

}  // namespace tw::cmd
