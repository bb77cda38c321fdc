// Release download base and the start-up cleanup of replaced executables.
#include "cmd/release.h"

#include "base/fs.h"
#include "base/text.h"
#include "platform/platform.h"

#ifndef TW_DEFAULT_DOWNLOAD_BASE
#define TW_DEFAULT_DOWNLOAD_BASE "https://tarnwick.example/downloads/tw/"
#endif

namespace tw::cmd {

std::string CLIFileName() { return std::string("tw") + platform::ExecutableSuffix(); }
std::string TunnelFileName() { return std::string("tw-tunnel") + platform::ExecutableSuffix(); }

const std::string& DownloadBase() {
  // The lambda runs once, when the static is initialised; callers then share the same string, and
  // a later change of the variable has no effect.
  static const std::string base = [] {
    std::string v = base::Trim(platform::GetEnvOr("TW_DOWNLOAD_BASE"));
    if (v.empty()) return std::string(TW_DEFAULT_DOWNLOAD_BASE);
    if (!base::HasSuffix(v, "/")) v += "/";
    return v;
  }();
  return base;
}

std::string DownloadHost() {
  std::string rest = DownloadBase();
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // Colons inside the brackets belong to the address, so "[::1]:8080" must yield "::1" before the
  // port cut below.
  if (!rest.empty() && rest[0] == '[') {  // IPv6 literal
    size_t close = rest.find(']');
    return close == std::string::npos ? rest : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

void CleanupOldBinaries() {
  auto exe = platform::ExecutablePath();
  if (!exe) return;
  const std::string dir = base::DirName(*exe);
  (void)base::RemoveFile(base::JoinPath(dir, CLIFileName() + ".old"));
  (void)base::RemoveFile(base::JoinPath(dir, TunnelFileName() + ".old"));
}

}  // namespace tw::cmd
