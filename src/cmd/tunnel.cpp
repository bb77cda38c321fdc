// Tunnel command: candidate locations, the version probe, installation of a
// verified client and the foreground run that leaves Ctrl-C to the client.
#include "cmd/tunnel.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "base/random.h"
#include "base/text.h"
#include "cmd/shared/release.h"
#include "platform/platform.h"
#include "version.h"

namespace tw::cmd {

void PrintTunnelUsage(std::ostream& out) {
  out << "Usage: tw tunnel [port] [--domain=<domain>] [--subdomain=<sub>] "
         "[--deployment-server=<url>] [--update-client]\n"
         "The tunnel client is the separate tw-tunnel binary, fetched and SHA-256 verified on first use.\n";
}

const std::vector<FlagSpec>& TunnelFlags() {
  static const std::vector<FlagSpec> flags = {{{"--domain"}, true, false},
                                              {{"--subdomain"}, true, false},
                                              {{"--deployment-server"}, true, false},
                                              {{"--update-client"}}};
  return flags;
}

std::vector<std::string> tunnelCandidates() {
  std::vector<std::string> out;
  if (auto exe = platform::ExecutablePath()) {
    std::string path = *exe;
    if (auto resolved = platform::ResolveLinks(path)) path = *resolved;
    out.push_back(platform::JoinPath(platform::DirName(path), TunnelFileName()));
  }
  if (auto home = platform::HomeDir()) {
    out.push_back(platform::JoinPath(platform::JoinPath(platform::JoinPath(*home, ".tw"), "bin"), TunnelFileName()));
  }
  return out;
}

std::string tunnelVersion(const std::string& path) {
  platform::ProcessOptions options;
  options.stdinMode = platform::Stream::Null;
  options.stdoutMode = platform::Stream::Capture;
  options.stderrMode = platform::Stream::Null;
  auto result = platform::RunProcess({path, "--version"}, options);
  if (!result || result->exitCode != 0 || result->signaled) return "";
  auto words = base::Fields(result->stdoutData);
  return words.empty() ? "" : words.back();
}

bool writableDir(const std::string& dir) {
  if (platform::MakeDirs(dir, 0755)) return false;
  auto n = base::RandomBelow(uint64_t{1} << 32);
  if (!n) return false;
  const std::string probe = platform::JoinPath(dir, ".tw-write-test-" + std::to_string(*n));
  if (platform::CreateExclusiveFile(probe, "", 0600)) return false;
  (void)platform::RemoveFile(probe);
  return true;
}

base::Result<std::string> TunnelInstallTarget(const std::vector<std::string>& candidates) {
  // An existing client is replaced where it is, so that an outdated copy
  // does not stay first in line.
  for (const auto& c : candidates) {
    if (platform::PathExists(c) && writableDir(platform::DirName(c))) return c;
  }
  for (const auto& c : candidates) {
    if (writableDir(platform::DirName(c))) return c;
  }
  return base::Error("no writable directory for tw-tunnel (tried next to tw and ~/.tw/bin)");
}

base::Result<std::string> ensureTunnelBinary(bool update) {
  const auto candidates = tunnelCandidates();
  if (!update) {
    for (const auto& c : candidates) {
      if (platform::PathExists(c) && tunnelVersion(c) == kVersion) return c;
    }
  }
  auto target = TunnelInstallTarget(candidates);
  if (!target) return target.error();

  const std::string asset = assetName("tw-tunnel");
  std::cout << base::Sprintf("Fetching %s %s from %s (one time; the tunnel client is a separate binary)...\n", asset,
                             std::string(kVersion), DisplayedDownloadBase())
            << std::flush;
  auto verified = downloadVerified(asset, platform::DirName(*target));
  if (!verified) return verified.error();
  if (auto err = replaceFile(*verified, *target)) return *err;
  std::cout << base::Sprintf("Installed %s (SHA-256 verified).\n", *target) << std::flush;
  return *target;
}

base::Status RunTunnel(const std::vector<std::string>& args) {
  // The words go on to the client, but for the ones tw reads itself; after
  // "--" it reads none (the "--" is dropped), so that the client can be given
  // a word that tw would otherwise take.
  const size_t end = OptionsEnd(args, TunnelFlags());
  bool update = false;
  std::vector<std::string> pass;
  bool helpFirst = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < end && args[i] == "--update-client") {
      update = true;
    } else if (i != end) {
      // Only the first word is ours to answer; a later -h belongs to the client.
      if (pass.empty()) helpFirst = i < end && (args[i] == "-h" || args[i] == "--help");
      pass.push_back(args[i]);
    }
  }
  if (!update && helpFirst) {
    PrintTunnelUsage(std::cout);
    return base::OK;
  }

  auto client = ensureTunnelBinary(update);
  if (!client) return base::Error::Wrap("tw tunnel", client.error());

  std::vector<std::string> argv{*client};
  argv.insert(argv.end(), pass.begin(), pass.end());
  // Ctrl-C reaches the client and the CLI alike; the CLI keeps waiting so the
  // client can shut down its own way. The child starts with default
  // dispositions (RunProcess resets them), so it still receives the signal.
  platform::IgnoreInterrupts();
  auto result = platform::RunProcess(argv);
  platform::RestoreInterrupts();
  if (!result) return base::Error::Wrap("tw tunnel: running " + *client, result.error());
  if (result->signaled || result->exitCode != 0) {
    // The client has said what went wrong; its status is ours, no message.
    std::cout.flush();
    std::cerr.flush();
    std::exit(result->signaled ? -1 : result->exitCode);
  }
  return base::OK;
}

}  // namespace tw::cmd
