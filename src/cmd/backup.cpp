// The backup command: one GET, the archive streamed into a temporary file
// that replaces the target only when the download has completed, so that a
// broken download never truncates an earlier good backup nor leaves a partial
// file under a name that looks complete.
#include "cmd/backup.h"

#include <chrono>
#include <iostream>

#include "base/form.h"
#include "base/progress.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/progress.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// 180 s to start; then the download runs as long as bytes keep coming (a
// large backup over a slow link takes what it takes), up to 60 s without one.
const auto kBackupLimits = http::TimeLimits::Streaming(std::chrono::seconds(180), std::chrono::seconds(60));
constexpr size_t kChunkSize = 64 * 1024;
// Archives hold the deployment's data: private while they are written, then
// the usual bits of a new file.
constexpr int kPartialMode = 0600;
constexpr int kFileMode = 0666;

base::Status copyBody(http::Response& resp, platform::OutputFile* file, int64_t* written) {
  std::string buf(kChunkSize, '\0');
  for (;;) {
    auto n = resp.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return base::OK;
    if (auto err = file->Write(buf.data(), *n)) return err;
    *written += static_cast<int64_t>(*n);
  }
}

}  // namespace

BackupOptions ParseBackupWords(const std::vector<std::string>& words) {
  BackupOptions o;
  const std::vector<std::string> plain = PlainWords(words, {}, LoneDash::Ignored);
  if (!plain.empty()) {
    o.deploymentID = plain[0];
    o.idGiven = true;
  }
  if (plain.size() > 1) o.outputFile = plain[1];
  return o;
}

std::string SuggestedBackupName(const std::string& header) {
  std::string name = platform::BaseName(header);
  if (name.empty() || name[0] == '.') return "";
  return name;
}

std::string DefaultBackupName(const std::string& id, const std::tm& local) {
  std::string safeID = id;
  for (char& c : safeID) {
    if (c == '/' || c == '\\') c = '_';
  }
  // The form the packer knows a backup by (config::IsDefaultBackupName).
  return config::kDefaultBackupPrefix +
         base::Sprintf("%s-%04d%02d%02d-%02d%02d%02d", safeID, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec) +
         config::kBackupSuffix;
}

std::string FormatBackupSize(int64_t bytes) { return base::Sprintf("%.2f KB", static_cast<double>(bytes) / 1024.0); }

base::Result<int64_t> DownloadToFile(http::Response& resp, const std::string& target, bool replace) {
  platform::OutputFile file;
  // Removed if the process is interrupted before the download completes.
  auto tmp = platform::OpenTemporaryBeside(target, platform::TemporaryKind::Partial, kPartialMode, &file);
  if (!tmp) return tmp.error();

  int64_t written = 0;
  base::Status err = copyBody(resp, &file, &written);
  if (base::Status closed = file.Close(); !err) err = closed;
  if (!err) err = platform::Chmod(*tmp, platform::NewFileMode(kFileMode));
  if (!err) err = replace ? platform::RenameOver(*tmp, target) : platform::RenameNoReplace(*tmp, target);
  if (err) platform::RemoveQuietly(*tmp);
  platform::EndTemporary(*tmp);
  if (err) return *err;
  return written;
}

void PrintBackupUsage(std::ostream& out) { out << "Usage: tw backup <DeploymentID> [output-file.tar.gz]\n"; }

base::Status RunBackup(const std::vector<std::string>& words) {
  BackupOptions opts = ParseBackupWords(words);
  if (auto err = CheckFlags(words, {})) return err;
  if (opts.idGiven) {
    if (auto err = RefuseEmptyID(opts.deploymentID)) return err;
  } else {
    opts.deploymentID = config::FindDeploymentID("");
  }
  if (opts.deploymentID.empty()) return base::Error("usage: tw backup <DeploymentID>");

  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  const std::string path = "/deployments/backup?id=" + base::QueryEscape(opts.deploymentID);
  base::Progress progress("Downloading", ProgressWanted());
  auto reply = ExecuteWithFailover(cfg, kBackupLimits, [&](const std::string& base_url) -> base::Result<http::Request> {
    http::Request req;
    req.method = "GET";
    req.url = base_url + path;
    req.onProgress = [&progress](int64_t, int64_t received, int64_t expected) {
      progress.SetTotal(expected);
      progress.Update(received);
    };
    return req;
  });
  if (!reply) return base::Error::Wrap("backup failed", reply.error());

  http::Response& resp = *reply->response;
  if (resp.status() >= 400) {
    auto body = resp.ReadAllLenient();
    resp.Close();
    if (!body) return base::Error::Wrap("backup failed", body.error());
    return base::Error("backup failed: " + base::Trim(*body));
  }

  // A name the user gave is theirs to replace; one the server suggests (or
  // the default) never replaces a file that is there.
  const bool replace = !opts.outputFile.empty();
  std::string target = opts.outputFile;
  if (target.empty()) target = SuggestedBackupName(resp.headers().Get("X-Backup-File"));
  if (target.empty()) target = DefaultBackupName(opts.deploymentID, platform::LocalTime(std::time(nullptr)));
  auto exists = [&] {
    return base::Error(
        base::Sprintf("backup failed: %s already exists; name the output file to replace it: "
                      "tw backup %s %s",
                      target, opts.deploymentID, target));
  };
  if (!replace && platform::Lstat(target)) {
    resp.Close();
    return exists();
  }

  auto size = DownloadToFile(resp, target, replace);
  resp.Close();
  progress.Finish();
  if (!size) return size.error().Is(base::ErrorKind::Exists) ? exists() : size.error();
  std::cout << base::Sprintf("Backup created successfully: %s (%s)\n", base::Inert(target), FormatBackupSize(*size));
  // A backup must not ride along with a deploy or update of the folder it
  // is in, whatever it is named later: the ledger of files tw made knows it
  // by its identity, and a project folder's backup list by its name.
  base::Status err = platform::NoteBackup(target);
  if (base::Status listed = config::RecordBackup(platform::DirName(target), platform::BaseName(target)); !err) {
    err = listed;
  }
  if (err) {
    std::cerr << "warning: " << base::Inert(target) << " was not noted as a backup (" << base::Inert(err->message())
              << "): name it in .twignore, or the next deploy of that folder packs it\n";
  }
  // Nor into git: a deployment's data is no source file.
  if (auto excluded = config::ExcludeFromGit(target)) {
    std::cerr << "warning: " << base::Inert(target) << " not kept out of git: " << base::Inert(excluded->message())
              << "\n";
  }
  return base::OK;
}

}  // namespace tw::cmd
