// The `backup` command: downloads a deployment's backup archive into a local
// file, streamed to disk and put in place only once it is complete.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/http.h"

namespace tw::cmd {

// --- Interface ---

struct BackupOptions {
  std::string deploymentID;
  bool idGiven = false;    // an ID word stood in the words, even an empty one
  std::string outputFile;  // empty: the reply's suggestion or the default name
};

BackupOptions ParseBackupWords(const std::vector<std::string>& words);
void PrintBackupUsage(std::ostream& out);
// The last path element of the reply's suggested name; empty when nothing
// usable is left ("", "." or "..") and for a name starting with ".": a
// server suggests an archive, never a dot file such as .profile.
std::string SuggestedBackupName(const std::string& header);
// "tw-backup-<id>-YYYYMMDD-HHMMSS.tar.gz"; separators in the ID are replaced
// so that the name stays in the working directory.
std::string DefaultBackupName(const std::string& id, const std::tm& local);
// "%.2f KB" of the byte count.
std::string FormatBackupSize(int64_t bytes);

// Streams the body into a temporary file beside `target` and renames it to
// `target` only when the whole body arrived; on failure the temporary file
// is removed and an existing `target` is left as it was. Without `replace`,
// a `target` that exists by then is an ErrorKind::Exists failure. Returns
// the size.
base::Result<int64_t> DownloadToFile(http::Response& resp, const std::string& target, bool replace);

// `tw backup <DeploymentID> [output-file.tar.gz]`
base::Status RunBackup(const std::vector<std::string>& words);

}  // namespace tw::cmd
