// The project deployment-ID file and a project folder's backup list.
#include "config/project.h"

#include <algorithm>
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
  return platform::WriteFileAtomic(platform::JoinPath(base, kDeploymentIDFile), base::Trim(id) + "\n", 0644);
}

namespace {

// A list is a few names; a larger file is not read whole.
constexpr size_t kBackupListLimit = 1 << 20;

constexpr const char* kBackupListHeader =
    "# Backups tw wrote into this folder: tw deploy and tw update leave them out.\n";

}  // namespace

bool IsDefaultBackupName(std::string_view name) {
  const std::string_view prefix = kDefaultBackupPrefix, suffix = kBackupSuffix;
  return name.size() > prefix.size() + suffix.size() && base::HasPrefix(name, prefix) && base::HasSuffix(name, suffix);
}

std::string BackupListLine(std::string_view name) {
  return !name.empty() && name[0] == '#' ? base::QuotePathAlways(name) : base::QuotePath(name);
}

base::Result<std::vector<std::string>> ReadBackupList(const std::string& dir) {
  std::vector<std::string> lines;
  auto content = platform::ReadFileLimited(platform::JoinPath(dir, kBackupListFile), kBackupListLimit);
  if (!content) {
    if (content.error().Is(base::ErrorKind::NotFound) &&
        !platform::PathExists(platform::JoinPath(dir, kBackupListFile))) {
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
  const std::string list = platform::JoinPath(dir, kBackupListFile);
  if (auto err = platform::WriteFileAtomic(list, content, 0644)) return err;
  return ExcludeFromGit(list);
}

namespace {

// An exclude file is a few lines; a larger one is left as it is.
constexpr size_t kExcludeLimit = 1 << 20;

// The repository's own folder for the work tree whose top is `top`: its
// ".git" folder, or for a linked work tree or a submodule the folder its
// ".git" file names (and that folder's common one, where info/ lives).
std::string gitDirOf(const std::string& top) {
  std::string dotGit = platform::JoinPath(top, ".git");
  auto info = platform::Stat(dotGit);
  if (!info) return "";
  if (info->kind == platform::FileInfo::Kind::Directory) return dotGit;
  if (info->kind != platform::FileInfo::Kind::Regular) return "";
  auto text = platform::ReadFileLimited(dotGit, 4096);
  if (!text || !base::HasPrefix(*text, "gitdir:")) return "";
  std::string dir = base::Trim(text->substr(7));
  if (!platform::IsAbsolutePath(dir)) dir = platform::JoinPath(top, dir);
  if (auto common = platform::ReadFileLimited(platform::JoinPath(dir, "commondir"), 4096)) {
    std::string c = base::Trim(*common);
    dir = platform::IsAbsolutePath(c) ? c : platform::JoinPath(dir, c);
  }
  return platform::IsDir(dir) ? dir : "";
}

}  // namespace

base::Status ExcludeFromGit(const std::string& path) {
  auto resolved = platform::ResolveLinks(path);
  if (!resolved) return base::OK;  // not there: nothing to keep out
  // The nearest folder above the file that holds ".git" is its work tree.
  const char sep = platform::PathSeparator();
  std::string top = platform::DirName(*resolved);
  std::string gitDir;
  for (;;) {
    gitDir = gitDirOf(top);
    if (!gitDir.empty()) break;
    const std::string parent = platform::DirName(top);
    if (parent == top) return base::OK;
    top = parent;
  }
  std::string rel = resolved->substr(top.size());
  if (sep != '/') std::replace(rel.begin(), rel.end(), sep, '/');
  if (rel.empty() || rel[0] != '/') rel.insert(rel.begin(), '/');
  // Characters git's patterns read specially are escaped, so that the
  // line names this one file.
  std::string line;
  for (char c : rel) {
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '!' || c == '#') line += '\\';
    line += c;
  }
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) return base::OK;
  const std::string exclude = platform::JoinPath(platform::JoinPath(gitDir, "info"), "exclude");
  std::string content;
  if (auto existing = platform::ReadFileLimited(exclude, kExcludeLimit)) {
    content = std::move(*existing);
  } else if (!existing.error().Is(base::ErrorKind::NotFound)) {
    return existing.error();
  }
  for (const auto& l : base::Split(content, "\n")) {
    if (base::TrimRightChars(l, "\r") == line) return base::OK;
  }
  if (!content.empty() && content.back() != '\n') content += '\n';
  if (content.find("# tw:") == std::string::npos) content += "# tw: files tw wrote that hold secrets or data\n";
  content += line + "\n";
  if (auto err = platform::MakeDirs(platform::DirName(exclude), 0755)) return err;
  return platform::WriteFileAtomic(exclude, content, 0644);
}

}  // namespace tw::config
