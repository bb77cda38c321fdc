// The project deployment-ID file and a project folder's backup list.
#include "config/project.h"

#include <iostream>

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
  const std::string path = platform::JoinPath(base, kDeploymentIDFile);
  auto content = platform::ReadFileLimited(path, 1 << 20);
  if (!content) {
    // A pipe or a device by that name is never waited on; said, since the
    // command then acts as if the folder had no deployment.
    if ((content.error().Is(base::ErrorKind::NotRegular) && !platform::IsDir(path)) ||
        content.error().Is(base::ErrorKind::TooLarge)) {
      std::cerr << "warning: " << base::Inert(path) << " is not a deployment-ID file; it is not read\n";
    }
    return "";
  }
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

namespace {

// A list is a few names; a larger file is not read whole.
constexpr size_t kBackupListLimit = 1 << 20;

constexpr const char* kBackupListHeader =
    "# Backups tw wrote into this folder: tw deploy and tw update leave them out.\n";

}  // namespace

bool IsDefaultBackupName(std::string_view name) {
  const std::string_view prefix = kDefaultBackupPrefix, suffix = kBackupSuffix;
  return name.size() > prefix.size() + suffix.size() && base::HasPrefix(name, prefix) &&
         base::HasSuffix(name, suffix);
}

std::string BackupListLine(std::string_view name) {
  return !name.empty() && name[0] == '#' ? base::QuotePathAlways(name) : base::QuotePath(name);
}

base::Result<std::vector<std::string>> ReadBackupList(const std::string& dir) {
  std::vector<std::string> lines;
  auto content = platform::ReadFileLimited(platform::JoinPath(dir, kBackupListFile), kBackupListLimit);
  if (!content) {
    if (content.error().Is(base::ErrorKind::NotFound) && !platform::PathExists(platform::JoinPath(dir, kBackupListFile))) {
      return lines;
    }
    return content.error();
  }
  for (std::string& line : base::Split(*content, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

base::Status RecordBackup(const std::string& dir, const std::string& name) {
  if (IsDefaultBackupName(name) || !platform::PathExists(platform::JoinPath(dir, kDeploymentIDFile))) {
    return base::OK;
  }
  auto lines = ReadBackupList(dir);
  if (!lines) return lines.error();
  const std::string line = BackupListLine(name);
  const auto same = [](const std::string& a, const std::string& b) {
    return platform::FoldsCase() ? platform::FoldCase(a) == platform::FoldCase(b) : a == b;
  };
  std::string content = kBackupListHeader;
  for (const auto& l : *lines) {
    if (same(l, line)) return base::OK;
    content += l + "\n";
  }
  content += line + "\n";
  return platform::WriteFileAtomic(platform::JoinPath(dir, kBackupListFile), content, 0644);
}

}  // namespace tw::config
