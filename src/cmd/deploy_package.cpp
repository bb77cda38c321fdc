// Project packaging: the ignore and environment files written into a project
// directory, the ignore rules, and the tar.gz payload built from the tree.
#include <algorithm>
#include <iostream>

#include "base/gzip.h"
#include "base/progress.h"
#include "base/random.h"
#include "base/tar.h"
#include "base/text.h"
#include "cmd/deploy.h"
#include "cmd/ignore_rules.h"
#include "cmd/shared/progress.h"
#include "cmd/shared/tar_files.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

constexpr size_t kSecretLength = 42;
// An ignore file is a few lines; a larger one is not read whole.
constexpr size_t kIgnoreFileLimit = 16 << 20;

bool isMissing(const std::string& path) {
  auto info = platform::Lstat(path);
  return !info && info.error().Is(base::ErrorKind::NotFound);
}

// An ignore file's content: empty when there is none, an error when it is
// there and cannot be read (its rules would silently not apply). A link is
// not followed, as git does not follow one.
base::Result<std::string> readIgnoreFile(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) {
    if (info.error().Is(base::ErrorKind::NotFound)) return std::string();
    return info.error();
  }
  if (info->kind != platform::FileInfo::Kind::Regular) return std::string();
  return platform::ReadFileLimited(path, kIgnoreFileLimit);
}

// --- Tree walk ---

// Collects the entries to pack, depth first in byte order of names. An
// unreadable folder or file stops the walk with its error, so that nothing
// the user has goes missing from the payload unnoticed; an entry that
// vanishes meanwhile is simply gone.
class ProjectWalker {
 public:
  explicit ProjectWalker(bool plannedEnvTw) : plannedEnvTw_(plannedEnvTw) {}

  base::Result<std::vector<PackEntry>> Walk(const std::string& dir) {
    auto gitignore = readIgnoreFile(platform::JoinPath(dir, ".gitignore"));
    if (!gitignore) return gitignore.error();
    rules_.AddFile("", *gitignore);
    const std::string twignorePath = platform::JoinPath(dir, ".twignore");
    auto twignore = readIgnoreFile(twignorePath);
    if (!twignore) return twignore.error();
    // The default list stands in for a .twignore that could not be written
    // (or was never written, as for an update): the same rules as a deploy.
    rules_.AddFile("", isMissing(twignorePath) ? std::string(kDefaultTwIgnore) : *twignore);

    // The project directory itself is followed when it is a link, as the
    // deploy command did when it found it to be a directory; links inside
    // are not.
    auto names = platform::ListDir(dir);
    if (!names) return names.error();
    // A dry run lists the .env.tw that the deploy would write first.
    plannedEnvTw_ = plannedEnvTw_ && isMissing(platform::JoinPath(dir, ".env.tw"));
    if (plannedEnvTw_) names->push_back(".env.tw");
    if (auto err = walkChildren(dir, "", std::move(*names))) return *err;
    return std::move(entries_);
  }

 private:
  base::Status walkChildren(const std::string& dir, const std::string& rel, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = platform::JoinPath(dir, name);
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      if (auto err = visit(path, childRel)) return err;
    }
    return base::OK;
  }

  base::Status visit(const std::string& path, const std::string& rel) {
    using Kind = platform::FileInfo::Kind;
    auto info = platform::Lstat(path);
    if (!info) {
      if (plannedEnvTw_ && rel == ".env.tw") {  // the deploy writes it before packing
        if (!rules_.Ignored(rel, false)) entries_.push_back({path, rel, Kind::Regular});
        return base::OK;
      }
      if (info.error().Is(base::ErrorKind::NotFound)) return base::OK;  // vanished since the listing
      return info.error();
    }
    const bool isDir = info->kind == Kind::Directory;
    if (rules_.Ignored(rel, isDir)) return base::OK;
    // What a tar header cannot describe stays out.
    if (info->kind == Kind::Socket || info->kind == Kind::Other) return base::OK;

    if (!isDir) {
      if (info->kind == Kind::Regular) {
        if (auto err = platform::CheckReadable(path)) {
          if (err->Is(base::ErrorKind::NotFound)) return base::OK;
          return err;
        }
      }
      entries_.push_back({path, rel, info->kind, info->kind == Kind::Regular ? info->size : 0});
      return base::OK;
    }
    auto names = platform::ListDir(path);
    if (!names) {
      if (names.error().Is(base::ErrorKind::NotFound)) return base::OK;
      return names.error();
    }
    entries_.push_back({path, rel, info->kind});
    // The folder's own .gitignore speaks for everything below it (in
    // whatever letter case it is spelled where the file system folds case,
    // as git opens it there).
    const bool folds = platform::FoldsCase();
    const std::string ignoreName = platform::FoldCase(".gitignore");
    if (std::any_of(names->begin(), names->end(), [&](const std::string& n) {
          return folds ? platform::FoldCase(n) == ignoreName : n == ".gitignore";
        })) {
      auto content = readIgnoreFile(platform::JoinPath(path, ".gitignore"));
      if (!content) return content.error();
      rules_.AddFile(rel, *content);
    }
    return walkChildren(path, rel, std::move(*names));
  }

  IgnoreRules rules_{platform::FoldsCase()};
  std::vector<PackEntry> entries_;
  bool plannedEnvTw_;
};

}  // namespace

namespace {

// A project file that could not be written is said, not fatal: the deploy
// goes on, and the user learns why the file is missing.
void warnNotWritten(const char* name, const base::Status& err) {
  if (err) std::cerr << "warning: " << name << " not written: " << err->message() << "\n";
}

}  // namespace

void ensureLocalTwFiles(const std::string& dir) {
  const std::string ignorePath = platform::JoinPath(dir, ".twignore");
  if (isMissing(ignorePath)) {
    warnNotWritten(".twignore", platform::CreateExclusiveFile(ignorePath, kDefaultTwIgnore, 0644));
  }

  const std::string envPath = platform::JoinPath(dir, ".env.tw");
  if (!isMissing(envPath)) return;
  for (const char* name : {".env", ".env.production", ".env.example", ".env.sample"}) {
    if (auto content = platform::ReadFile(platform::JoinPath(dir, name))) {
      // Created with 0600 from the start: it may hold the project's secrets.
      warnNotWritten(".env.tw", platform::CreateExclusiveFile(envPath, *content, 0600));
      return;
    }
  }
  auto secret = base::RandomAlphanumeric(kSecretLength);
  if (!secret) {  // no secure randomness: better no file than a weak secret
    warnNotWritten(".env.tw", secret.error());
    return;
  }
  warnNotWritten(".env.tw", platform::CreateExclusiveFile(envPath,
                                                          "# Auto-generated .env.tw file by tw CLI\n"
                                                          "PORT=3000\n"
                                                          "NODE_ENV=production\n"
                                                          "SESSION_SECRET=" + *secret + "\n",
                                                          0600));
}

base::Result<std::vector<PackEntry>> collectProject(const std::string& dir, bool plannedEnvTw) {
  return ProjectWalker(plannedEnvTw).Walk(dir);
}

int64_t ProjectBytes(const std::vector<PackEntry>& entries) {
  int64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  return total;
}

base::Status packEntries(const std::vector<PackEntry>& entries, const base::GzipSink& out, bool showProgress,
                         ReadMeter* meter) {
  base::GzipWriter gz(out);
  std::optional<base::Progress> progress;
  if (showProgress) progress.emplace("Packing", ProgressWanted());
  int64_t packed = 0;
  int64_t files = 0;
  // The content bytes of the file being packed still to come: what the
  // sink gets beyond them is header or padding, not the project's.
  int64_t contentLeft = 0;
  base::TarWriter tar([&](const char* data, size_t n) {
    packed += static_cast<int64_t>(n);
    if (progress) progress->Update(packed, files);
    if (meter != nullptr && contentLeft > 0) {
      const int64_t counted = std::min(contentLeft, static_cast<int64_t>(n));
      contentLeft -= counted;
      meter->read.fetch_add(counted, std::memory_order_relaxed);
    }
    return gz.Write(data, n);
  });
  for (const auto& entry : entries) {
    auto header = TarHeaderFromFile(entry.path);
    if (!header) {
      // Gone since the walk: what is not there cannot be packed. Any other
      // failure is the walk's kind of failure, and stops the payload.
      if (header.error().Is(base::ErrorKind::NotFound)) continue;
      return header.error();
    }
    header->name = entry.name;
    if (auto err = tar.WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      ++files;
      // Streamed through the compressor; a file that cannot be read in full
      // fails the payload rather than leave a short entry in it.
      contentLeft = header->size;
      if (auto err = WriteFileContent(tar, entry.path)) return err;
      contentLeft = 0;
    }
  }
  if (auto err = tar.Close()) return err;
  return gz.Close();
}

void printPackEntries(const std::vector<PackEntry>& entries, std::ostream& out) {
  std::string text;
  for (const auto& entry : entries) {
    // A cloned project's names are not the user's: nothing in them reaches
    // the terminal as a control character.
    text += base::Inert(entry.name);
    if (entry.kind == platform::FileInfo::Kind::Directory) text += '/';
    text += '\n';
  }
  out << text;
}

ProjectPayload projectPayload(std::vector<PackEntry> entries) {
  auto list = std::make_shared<const std::vector<PackEntry>>(std::move(entries));
  auto meter = std::make_shared<ReadMeter>();
  meter->total = ProjectBytes(*list);
  return {[list, meter](const base::GzipSink& out) { return packEntries(*list, out, false, meter.get()); }, meter};
}

base::Status packDirectory(const std::string& dir, const base::GzipSink& out, bool showProgress) {
  auto entries = collectProject(dir);
  if (!entries) return entries.error();
  return packEntries(*entries, out, showProgress);
}

base::Result<base::ChunkedBytes> createTarPayload(const std::string& dir) {
  base::ChunkedBytes payload;
  auto err = packDirectory(
      dir,
      [&payload](const char* data, size_t n) -> base::Status {
        payload.Append(data, n);
        return base::OK;
      },
      true);
  if (err) return *err;
  return payload;
}

}  // namespace tw::cmd
