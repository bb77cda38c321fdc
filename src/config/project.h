// The project deployment-ID file that ties a directory to its deployment,
// and the list of backups made in a project folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::config {

// --- Interface ---

inline constexpr const char* kDeploymentIDFile = ".tw-deployment-id";

// The ID stored in `dir` (empty: the working directory), trimmed; empty when
// there is none or it cannot be read. Parents are never searched.
std::string FindDeploymentID(const std::string& dir);
// Writes the trimmed ID and a line feed (mode 0644).
base::Status SaveDeploymentID(const std::string& dir, const std::string& id);

// Backups in a project folder stay out of its next deploy or update. Those
// under tw's default name (tw-backup-<id>-<date>-<time>.tar.gz) are known by
// their form; one written under another name is noted in the folder's
// backup list, one line per name.
inline constexpr const char* kBackupListFile = ".tw-backups";
inline constexpr const char* kDefaultBackupPrefix = "tw-backup-";
inline constexpr const char* kBackupSuffix = ".tar.gz";

// Whether `name` has the form of tw's default backup name: tw-backup-*.tar.gz.
bool IsDefaultBackupName(std::string_view name);
// The line that stands for `name` in a backup list: the name as
// base::QuotePath writes it, and quoted too when it starts with "#" (which
// would read as a comment).
std::string BackupListLine(std::string_view name);
// Notes in `dir`'s backup list that the file `name` in it is a backup, when
// `dir` is a project folder (it has a deployment-ID file) and the name is not
// in the default form; otherwise does nothing. The list is written whole
// (temporary, then rename), never through a link.
base::Status RecordBackup(const std::string& dir, const std::string& name);
// The lines of `dir`'s backup list (BackupListLine forms), comments and
// empty lines left out; none when there is no list, an error when it is
// there and cannot be read.
base::Result<std::vector<std::string>> ReadBackupList(const std::string& dir);

// Keeps the file at `path`, which tw wrote (.env.tw, .tw-backups, a
// backup), out of git when it lies in a git work tree: its path, anchored
// at the work tree's top, is added once to the repository's own
// info/exclude, which is never committed and leaves tracked files alone.
// Outside a work tree it does nothing. The error of reading or writing the
// exclude file, if any.
base::Status ExcludeFromGit(const std::string& path);

}  // namespace tw::config
