// Self-update: verified download of the CLI into its own directory, the
// running file moved aside, then the same for a tunnel client beside it.
#include "cmd/self_update.h"

#include <iostream>

#include "base/text.h"
#include "cmd/shared/release.h"
#include "cmd/shared/words.h"
#include "platform/platform.h"

namespace tw::cmd {

void printSelfUpdateUsage(std::ostream& out) {
  out << "Usage: tw self-update\nUpdate tw CLI from " + DownloadHost() +
             " to the latest version (and tw-tunnel beside it); every file is checked against SHA256SUMS.\n";
}

base::Status RunSelfUpdate(const std::vector<std::string>& args) {
  if (auto err = checkFlags(args, {})) return err;
  auto exe = platform::ExecutablePath();
  if (!exe) return exe.error();
  // Run through a link, the file the link points to is the one replaced, in
  // its own directory, so the link keeps working.
  std::string target = *exe;
  if (auto resolved = platform::ResolveLinks(*exe)) target = *resolved;
  const std::string dir = platform::DirName(target);

  const std::string asset = assetName("tw");
  std::cout << base::Sprintf("Downloading %s from %s...\n", asset, DisplayedDownloadBase()) << std::flush;
  auto verified = downloadVerified(asset, dir);
  if (!verified) return base::Error::Wrap("self-update failed", verified.error());
  if (auto err = replaceFile(*verified, target)) return base::Error::Wrap("self-update failed", *err);
  std::cout << "tw CLI updated (SHA-256 verified). Run 'tw version' to see the new version.\n" << std::flush;

  // Only a tunnel client beside the CLI follows it; one in the per-user
  // directory is refreshed by the tunnel command when it is found outdated.
  const std::string tunnel = platform::JoinPath(dir, TunnelFileName());
  if (!platform::PathExists(tunnel)) return base::OK;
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
