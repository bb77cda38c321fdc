// A pod's files as the fs command and backups see them: listing, tar
// download and upload, removal, and a tar.gz backup of the whole folder.
// Every path is confined to the pod's folder.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "base/gzip.h"
#include "base/text.h"
#include "context.h"
#include "platform/platform.h"
#include "podfs.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// The pod's folder, or "" after sending why there is none.
std::string podRoot(Context& ctx, const std::string& ref, const Identity& who, httplib::Response& res) {
  if (ref.empty()) {
    SendError(res, 400, "pod_id is required");
    return "";
  }
  // The lock covers just the lookup and the copy of the path. It is released on return, so the
  // file work that follows does not hold up other requests.
  std::lock_guard lock(ctx.state.mu);
  Deployment* d = ctx.state.Find(ref, who.velmora_id);
  if (d == nullptr) {
    SendError(res, 404, "pod '" + ref + "' not found");
    return "";
  }
  return d->root;
}

// The host path for the request's `path`, or "" after sending the refusal.
std::string hostPath(const std::string& root, const std::string& path, httplib::Response& res) {
  // Callers must use the path returned here, not join root and path themselves: this is the step
  // that enforces confinement.
  auto p = ConfinedPath(root, path);
  if (!p) {
    SendError(res, 403, p.error().message());
    return "";
  }
  return *p;
}

// The permission string the way `ls -l` shows it.
std::string modeString(const struct stat& st) {
  char type = '-';
  if (S_ISDIR(st.st_mode))
    type = 'd';
  else if (S_ISLNK(st.st_mode))
    type = 'L';
  else if (S_ISFIFO(st.st_mode))
    type = 'p';
  else if (S_ISSOCK(st.st_mode))
    type = 'S';
  else if (S_ISCHR(st.st_mode))
    type = 'c';
  else if (S_ISBLK(st.st_mode))
    type = 'b';
  std::string s(1, type);
  const char* rwx = "rwxrwxrwx";
  // 0400 is the owner's read bit, and each shift moves to the next lower permission, down to 1 for
  // others' execute. Mode 0754 therefore gives `rwxr-xr--`.
  for (int i = 0; i < 9; ++i) s += (st.st_mode & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

// Times are in UTC, whatever the host's zone. gmtime_r fills a local struct, so concurrent
// requests do not share a buffer.
std::string timeString(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Needs a stat taken with lstat if a link is to be described as itself. Anything but a regular
// file is given size 0, since a folder's own st_size says nothing about its contents.
base::Json item(const std::string& name, const struct stat& st) {
  return {{"name", name},
          {"size", S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : int64_t{0}},
          {"mode", modeString(st)},
          {"modTime", timeString(st.st_mtime)},
          {"isDir", S_ISDIR(st.st_mode)}};
}

void handleLs(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string root = podRoot(ctx, Param(req, "pod_id"), who, res);
  if (root.empty()) return;
  // The leading slash is for the client, which sees the pod's folder as `/`. The other handlers
  // keep the bare form, where an empty string stands for the root.
  const std::string clean = "/" + CleanPodPath(Param(req, "path"));
  const std::string host = hostPath(root, clean, res);
  if (host.empty()) return;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return SendError(res, 404, "no such file or directory: " + clean);
  base::Json items = base::Json::array();
  // Listing a file gives one item, named after the file itself.
  if (!S_ISDIR(st.st_mode)) {
    items.push_back(item(platform::BaseName(host), st));
  } else {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host, ec)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to keep listings stable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      struct stat cst;
      // An entry deleted since the names were read fails lstat and is left out, rather than
      // failing the whole listing.
      if (lstat((host + "/" + n).c_str(), &cst) == 0) items.push_back(item(n, cst));
    }
  }
  SendOk(res, "", {{"path", clean}, {"items", std::move(items)}});
}

void handleDownload(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string root = podRoot(ctx, Param(req, "pod_id"), who, res);
  if (root.empty()) return;
  const std::string clean = CleanPodPath(Param(req, "path"));
  const std::string host = hostPath(root, clean, res);
  if (host.empty()) return;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return SendError(res, 404, "no such file or directory: /" + clean);
  // A named file or folder travels under its own name, the root as its contents.
  auto tar = PackTar(host, clean.empty() ? "" : platform::BaseName(clean));
  if (!tar) return SendError(res, 500, "cannot pack /" + clean + ": " + tar.error().message());
  res.set_content(*tar, "application/x-tar");
}

void handleUpload(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string root = podRoot(ctx, Param(req, "pod_id"), who, res);
  if (root.empty()) return;
  const std::string clean = CleanPodPath(Param(req, "path"));
  const std::string host = hostPath(root, clean, res);
  if (host.empty()) return;
  struct stat st;
  // A target that does not exist yet is fine, as it is created below. lstat does not follow links,
  // so a link is refused here even when it leads to a folder.
  if (lstat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return SendError(res, 400, "/" + clean + " is not a directory");
  }
  // Tested before any folder is created, so a body that is not a tar leaves nothing behind.
  if (!LooksLikeTar(req.body)) return SendError(res, 400, "the body must be a tar archive");
  std::error_code ec;
  // Creates missing parents as well; a folder that already exists is not an error.
  fs::create_directories(host, ec);
  if (ec) return SendError(res, 500, "cannot create /" + clean + ": " + ec.message());
  auto stats = UnpackTar(req.body, host);
  if (!stats) return SendError(res, 400, stats.error().message());
  SendOk(res, base::Sprintf("%lld files uploaded to /%s", static_cast<long long>(stats->files), clean),
         {{"path", "/" + clean}, {"files", stats->files}, {"dirs", stats->dirs}, {"skipped", stats->skipped}});
}

void handleRm(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string root = podRoot(ctx, Param(req, "pod_id"), who, res);
  if (root.empty()) return;
  const std::string clean = CleanPodPath(Param(req, "path"));
  // An empty clean path is the root itself. This comes before the flags are read, so neither
  // `recursive` nor `force` can override it.
  if (clean.empty()) return SendError(res, 400, "refusing to remove the pod's root folder");
  const bool recursive = Param(req, "recursive") == "true";
  const bool force = Param(req, "force") == "true";
  const std::string host = hostPath(root, clean, res);
  if (host.empty()) return;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    // With `force` a missing target counts as success, which makes a repeated removal harmless. It
    // does not stand in for `recursive`: a folder still needs that flag.
    if (force) return SendOk(res, "nothing to remove at /" + clean, nullptr);
    return SendError(res, 404, "no such file or directory: /" + clean);
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    if (!recursive) return SendError(res, 400, "/" + clean + " is a directory: use -r");
    fs::remove_all(host, ec);  // removes links themselves, never what they point at
  } else {
    // A link to a folder also lands here, because lstat reports the link: it goes without
    // `recursive`, and the folder stays.
    fs::remove(host, ec);
  }
  if (ec) return SendError(res, 500, "cannot remove /" + clean + ": " + ec.message());
  SendOk(res, "removed /" + clean, nullptr);
}

void handleBackup(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string ref = Param(req, "id");
  if (ref.empty()) return SendError(res, 400, "id is required");
  // Copied out under the lock because packing and compressing run without it, and the deployment
  // may be removed meanwhile.
  std::string root, pod_name;
  {
    std::lock_guard lock(ctx.state.mu);
    Deployment* d = ctx.state.Find(ref, who.velmora_id);
    if (d == nullptr) return SendError(res, 404, "deployment '" + ref + "' not found");
    root = d->root;
    pod_name = d->pod_name;
  }
  // The empty name packs the root as its contents, as in a download of the root. The archive and
  // its compressed form are both built in memory before the response is set.
  auto tar = PackTar(root, "");
  if (!tar) return SendError(res, 500, "backup failed: " + tar.error().message());
  auto gz = base::GzipBytes(*tar);
  if (!gz) return SendError(res, 500, "backup failed: " + gz.error().message());
  std::tm tm{};
  time_t now = time(nullptr);
  gmtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
  res.set_header("X-Backup-File", pod_name + "-backup-" + when + ".tar.gz");
  res.set_content(*gz, "application/gzip");
  std::lock_guard lock(ctx.state.mu);
  // Looked up again rather than kept from before, since the earlier pointer may be stale by now.
  // If the deployment is gone, the client still gets the backup and just the log line is dropped.
  if (Deployment* d = ctx.state.Find(ref, who.velmora_id)) {
    ctx.state.Log(*d, base::Sprintf("[backup] Backup of %s taken (%zu bytes)", pod_name, gz->size()));
  }
}

}  // namespace

void RegisterFileRoutes(httplib::Server& svr, Context& ctx) {
  // `ctx` is held by reference in each registered handler and must outlive the server.
  auto route = [&ctx](void (*fn)(Context&, const httplib::Request&, httplib::Response&, const Identity&)) {
    return Guarded(ctx, [&ctx, fn](const auto& req, auto& res, const Identity& who) { fn(ctx, req, res, who); });
  };
  svr.Get("/deployments/fs/ls", route(handleLs));
  svr.Get("/deployments/fs/download", route(handleDownload));
  svr.Post("/deployments/fs/upload", route(handleUpload));
  svr.Delete("/deployments/fs/rm", route(handleRm));
  svr.Get("/deployments/backup", route(handleBackup));
}

}  // namespace tw::sim
