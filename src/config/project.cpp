// The project deployment-ID file.
#include "config/project.h"

#include "base/text.h"
#include "platform/platform.h"

namespace tw::config {

std::string FindDeploymentID(const std::string& dir) {
  std::string base = dir;
  if (base.empty()) {
    auto cwd = platform::CurrentDir();
    if (!cwd) return "";
    base = *cwd;
  }
  auto content = platform::ReadFileLimited(platform::JoinPath(base, kDeploymentIDFile), 1 << 20);
  if (!content) return "";
  return base::Trim(*content);
}

base::Status SaveDeploymentID(const std::string& dir, const std::string& id) {
  std::string base = dir;
  if (base.empty()) {
    auto cwd = platform::CurrentDir();
    if (!cwd) return cwd.error();
    base = *cwd;
  }
  // Whole or not at all: a cut write would leave a project tied to nothing.
  return platform::WriteFileAtomic(platform::JoinPath(base, kDeploymentIDFile), base::Trim(id) + "\n",
                                   0644);
}

}  // namespace tw::config
