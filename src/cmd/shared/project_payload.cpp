// A project directory as a payload: the ignore and environment files written
// into it, the walk under the ignore rules, and the tar.gz packed from it.
#include "cmd/shared/project_payload.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>

#include "base/gzip.h"
#include "base/json.h"
#include "base/progress.h"
#include "base/random.h"
#include "base/tar.h"
#include "base/text.h"
#include "cmd/shared/ignore_rules.h"
#include "cmd/shared/progress.h"
#include "cmd/shared/tar_files.h"
#include "config/config.h"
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
// read through: a project may share its rules with others that way.
base::Result<std::string> readIgnoreFile(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) {
    if (info.error().Is(base::ErrorKind::NotFound)) return std::string();
    return info.error();
  }
  if (info->kind == platform::FileInfo::Kind::Symlink) {
    auto target = platform::Stat(path);
    if (!target) return base::Error::Wrap(path + " is a link to nothing that can be read", target.error());
    // Reading a pipe or a device could wait forever.
    if (target->kind != platform::FileInfo::Kind::Regular) {
      return base::Error(path + " is a link to something that is not a file");
    }
  } else if (info->kind != platform::FileInfo::Kind::Regular) {
    return std::string();
  }
  return platform::ReadFileLimited(path, kIgnoreFileLimit);
}

// What the deploy writes as .env.tw when the project has no environment file.
std::string envTwTemplate(const std::string& secret) {
  return "# Auto-generated .env.tw file by tw CLI\n"
         "PORT=3000\n"
         "NODE_ENV=production\n"
         "SESSION_SECRET=" +
         secret + "\n";
}

// The environment files whose first readable one becomes .env.tw.
constexpr const char* kEnvSources[] = {".env", ".env.production", ".env.example", ".env.sample"};
// An environment file is a few lines; a larger one is not copied.
constexpr size_t kEnvSourceLimit = 4 * 1024 * 1024;

std::optional<std::string> placeInProject(const std::string& resolvedProject, const std::string& path);

// What a deploy writes as .env.tw: a copy of the first environment file
// that can be read, or the generated template. The copy is made only from
// a regular file inside the project (a link that stays inside is followed):
// through a link that leaves the project, or from a pipe or a device,
// nothing is copied, the template is written and `warning` says why. The
// copy is UTF-8 without a byte-order mark, with line feeds, whatever the
// source's encoding.
struct PlannedEnvTw {
  std::optional<std::string> copy;  // the content, when copied
  std::string warning;
};
PlannedEnvTw planEnvTw(const std::string& dir) {
  PlannedEnvTw plan;
  auto project = platform::ResolveLinks(dir);
  for (const char* name : kEnvSources) {
    const std::string path = platform::JoinPath(dir, name);
    auto info = platform::Lstat(path);
    if (!info) continue;
    if (info->kind == platform::FileInfo::Kind::Symlink && (!project || !placeInProject(*project, path))) {
      if (!platform::Stat(path)) continue;  // a link to nothing: not readable, as a missing file
      plan.warning = std::string(name) + " is a link that leads out of the project; it is not copied to .env.tw";
      return plan;
    }
    auto content = platform::ReadFileLimited(path, kEnvSourceLimit);
    if (!content) {
      if (content.error().Is(base::ErrorKind::NotRegular)) {
        plan.warning = std::string(name) + " is not a regular file; it is not copied to .env.tw";
        return plan;
      }
      if (content.error().Is(base::ErrorKind::TooLarge)) {
        plan.warning = std::string(name) + " is larger than " + std::to_string(kEnvSourceLimit >> 20) +
                       " MiB; it is not copied to .env.tw";
        return plan;
      }
      continue;  // cannot be read: the next one is tried
    }
    const std::string text = config::DotEnvText(path, std::move(*content));
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lf += text[i];
    }
    plan.copy = std::move(lf);
    return plan;
  }
  return plan;
}

// The size of the .env.tw that ensureLocalTwFiles would write into `dir`.
int64_t plannedEnvTwSize(const std::string& dir) {
  PlannedEnvTw plan = planEnvTw(dir);
  if (plan.copy) return static_cast<int64_t>(plan.copy->size());
  return static_cast<int64_t>(envTwTemplate(std::string(kSecretLength, 'x')).size());
}

// Where a file that lies inside a project sits in it: its path relative to
// the project ("/"-separated, "" for the project itself), compared by what
// both resolve to, so that no spelling of either path (a link, "..", letter
// case where names fold) hides one inside the other.
std::optional<std::string> placeInProject(const std::string& resolvedProject, const std::string& path) {
  auto resolved = platform::ResolveLinks(path);
  if (!resolved) return std::nullopt;  // not there: nothing of it can be packed
  const auto fold = [](const std::string& s) { return platform::FoldCase(s); };
  const char sep = platform::PathSeparator();
  std::string base = resolvedProject;
  if (fold(*resolved) == fold(base)) return std::string();
  if (base.empty() || base.back() != sep) base += sep;
  if (resolved->size() <= base.size() || fold(resolved->substr(0, base.size())) != fold(base)) return std::nullopt;
  std::string rel = resolved->substr(base.size());
  std::replace(rel.begin(), rel.end(), sep, '/');
  return rel;
}

// tw's settings directory and session file where they lie inside the project
// in `dir` (relative paths, as placeInProject gives them): they are never
// packed, whatever the ignore files say; a project inside the settings
// directory is refused whole.
struct OwnSettings {
  std::optional<std::string> dir;
  std::optional<std::string> session;
};
base::Result<OwnSettings> ownSettingsIn(const std::string& dir) {
  OwnSettings own;
  auto project = platform::ResolveLinks(dir);
  if (!project) return own;  // the walk reports a project it cannot list
  auto settings = config::GetConfigDir();
  if (!settings) return own;
  if (auto resolved = platform::ResolveLinks(*settings); resolved && placeInProject(*resolved, *project)) {
    return base::Error(base::Sprintf("%s is inside tw's settings directory %s, which is never packed", dir, *settings));
  }
  own.dir = placeInProject(*project, *settings);
  if (auto session = config::GetConfigPath()) own.session = placeInProject(*project, *session);
  return own;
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
    auto own = ownSettingsIn(dir);
    if (!own) return own.error();
    own_ = std::move(*own);
    if (auto err = addIgnoreFile("", platform::JoinPath(dir, ".gitignore"))) return *err;
    // The default list stands in for a .twignore that could not be written
    // (or was never written, as for an update): the same rules as a deploy.
    const std::string twignorePath = platform::JoinPath(dir, ".twignore");
    if (isMissing(twignorePath)) {
      rules_.AddFile("", kDefaultTwIgnore);
    } else if (auto err = addIgnoreFile("", twignorePath)) {
      return *err;
    }
    // Backups and temporaries that tw made, wherever they are and under any
    // name; and backups noted here under names of their own.
    made_ = platform::ReadLedger();
    auto backups = config::ReadBackupList(dir);
    if (!backups) return backups.error();
    for (const auto& line : *backups) backups_.insert(platform::FoldCase(line));

    // The project directory itself is followed when it is a link, as the
    // deploy command did when it found it to be a directory; links inside
    // are not.
    auto names = platform::ListDir(dir);
    if (!names) return names.error();
    // A dry run lists the .env.tw that the deploy would write first.
    plannedEnvTw_ = plannedEnvTw_ && isMissing(platform::JoinPath(dir, ".env.tw"));
    if (plannedEnvTw_) {
      names->push_back(".env.tw");
      plannedEnvTwSize_ = plannedEnvTwSize(dir);
    }
    if (auto err = walkChildren(dir, "", std::move(*names))) return *err;
    return std::move(entries_);
  }

 private:
  // Reads the ignore file at `path` into the rules of folder `relDir`, and
  // says where a line reads like a Windows path: "\" there is git's escape,
  // so such a line matches nothing the user meant.
  base::Status addIgnoreFile(const std::string& relDir, const std::string& path) {
    auto content = readIgnoreFile(path);
    if (!content) return content.error();
    for (const auto& line : FindBackslashPaths(*content)) {
      std::cerr << "warning: " << base::Inert(path) << ":" << line.line
                << ": \"\\\" is an escape in ignore files, not a folder separator; write "
                << base::Inert(line.suggested) << " to match the path\n";
    }
    rules_.AddFile(relDir, *content);
    return base::OK;
  }

  // Whether `rel` is tw's own: its settings directory or session file, or a
  // backup listed in the project's backup list.
  bool isOwn(const std::string& rel, bool isDir) const {
    const auto same = [&](const std::optional<std::string>& own) {
      return own && platform::FoldCase(*own) == platform::FoldCase(rel);
    };
    if (same(own_.session) || (isDir && same(own_.dir))) return true;
    return !isDir && !backups_.empty() && rel.find('/') == std::string::npos &&
           backups_.count(platform::FoldCase(config::BackupListLine(rel))) > 0;
  }

  base::Status walkChildren(const std::string& dir, const std::string& rel, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = platform::JoinPath(dir, name);
      std::string childRel = rel;
      if (!childRel.empty()) childRel += "/";
      childRel += name;
      if (auto err = visit(path, childRel)) return err;
    }
    return base::OK;
  }

  base::Status visit(const std::string& path, const std::string& rel) {
    using Kind = platform::FileInfo::Kind;
    auto info = platform::Lstat(path);
    if (!info) {
      if (plannedEnvTw_ && rel == ".env.tw") {  // the deploy writes it before packing
        if (!rules_.Ignored(rel, false)) entries_.push_back({path, rel, Kind::Regular, plannedEnvTwSize_});
        return base::OK;
      }
      if (info.error().Is(base::ErrorKind::NotFound)) return base::OK;  // vanished since the listing
      return info.error();
    }
    const bool isDir = info->kind == Kind::Directory;
    if (rules_.Ignored(rel, isDir) || isOwn(rel, isDir) || made_.Holds(path, *info)) return base::OK;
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
      if (auto err = addIgnoreFile(rel, platform::JoinPath(path, ".gitignore"))) return err;
    }
    return walkChildren(path, rel, std::move(*names));
  }

  IgnoreRules rules_{platform::FoldsCase()};
  OwnSettings own_;
  platform::MadeFiles made_;
  std::set<std::string> backups_;  // backup-list lines, as FoldCase gives them
  std::vector<PackEntry> entries_;
  bool plannedEnvTw_;
  int64_t plannedEnvTwSize_ = 0;
};

}  // namespace

namespace {

// A project file that could not be written is said, not fatal: the deploy
// goes on, and the user learns why the file is missing.
void warnNotWritten(const char* name, const base::Status& err) {
  if (err) std::cerr << "warning: " << name << " not written: " << err->message() << "\n";
}

// .env.tw holds the project's secrets: in a git work tree it is kept out of
// the next `git add .` (the project's .gitignore usually names .env only).
void keepOutOfGit(const std::string& path) {
  if (!platform::PathExists(path)) return;
  if (auto err = config::ExcludeFromGit(path)) {
    std::cerr << "warning: " << base::Inert(path) << " not kept out of git: " << base::Inert(err->message()) << "\n";
  }
}

}  // namespace

void ensureLocalTwFiles(const std::string& dir) {
  const std::string ignorePath = platform::JoinPath(dir, ".twignore");
  if (isMissing(ignorePath)) {
    warnNotWritten(".twignore", platform::CreateExclusiveFile(ignorePath, kDefaultTwIgnore, 0644));
  }

  const std::string envPath = platform::JoinPath(dir, ".env.tw");
  if (!isMissing(envPath)) {
    keepOutOfGit(envPath);
    return;
  }
  PlannedEnvTw plan = planEnvTw(dir);
  if (!plan.warning.empty()) std::cerr << "warning: " << base::Inert(plan.warning) << "\n";
  if (plan.copy) {
    // Created with 0600 from the start: it may hold the project's secrets.
    warnNotWritten(".env.tw", platform::CreateExclusiveFile(envPath, *plan.copy, 0600));
  } else if (auto secret = base::RandomAlphanumeric(kSecretLength)) {
    warnNotWritten(".env.tw", platform::CreateExclusiveFile(envPath, envTwTemplate(*secret), 0600));
  } else {  // no secure randomness: better no file than a weak secret
    warnNotWritten(".env.tw", secret.error());
  }
  keepOutOfGit(envPath);
}

base::Result<std::vector<PackEntry>> CollectProject(const std::string& dir, bool plannedEnvTw) {
  return ProjectWalker(plannedEnvTw).Walk(dir);
}

int64_t ProjectBytes(const std::vector<PackEntry>& entries) {
  int64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  return total;
}

namespace {

base::Status packEntriesNoting(const std::vector<PackEntry>& entries, const base::GzipSink& out, bool showProgress,
                               ReadMeter* meter, GrowthNotes* grown) {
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
    // Where files carry no permission bits the project's environment is
    // packed for its owner alone, as it is created elsewhere.
    if (!platform::HasRunBits() && entry.name == ".env.tw" && header->type == base::kTarRegular) header->mode = 0600;
    if (auto err = tar.WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      ++files;
      // Streamed through the compressor; a file that cannot be read in full
      // fails the payload rather than leave a short entry in it.
      contentLeft = header->size;
      if (auto err = WriteFileContent(tar, entry.path, grown)) return err;
      contentLeft = 0;
    }
  }
  if (auto err = tar.Close()) return err;
  return gz.Close();
}

}  // namespace

base::Status PackEntries(const std::vector<PackEntry>& entries, const base::GzipSink& out, bool showProgress,
                         ReadMeter* meter, GrowthNotes* grown) {
  GrowthNotes own;
  base::Status err = packEntriesNoting(entries, out, showProgress, meter, grown != nullptr ? grown : &own);
  own.Print(std::cerr);  // after the progress line is gone
  return err;
}

ProjectPayload::ProjectPayload(std::vector<PackEntry> entries) : entries_(std::move(entries)) {
  meter_.total = ProjectBytes(entries_);
}

base::Status ProjectPayload::Write(const base::GzipSink& out) {
  meter_.read.store(0, std::memory_order_relaxed);
  return PackEntries(entries_, out, false, &meter_, &grown_);
}

void PrintPackEntries(const std::vector<PackEntry>& entries, ListFormat format, std::ostream& out) {
  const auto nameOf = [](const PackEntry& entry) {
    return entry.kind == platform::FileInfo::Kind::Directory ? entry.name + "/" : entry.name;
  };
  std::string text;
  switch (format) {
    case ListFormat::Lines:
      // One name a line, read back unchanged by a script: a name holding a
      // line feed, a tab, a quote or a backslash is quoted, and nothing in a
      // cloned project's names reaches the terminal as a control character.
      for (const auto& entry : entries) text += base::QuotePath(nameOf(entry)) + "\n";
      break;
    case ListFormat::Nul:
      for (const auto& entry : entries) {
        text += nameOf(entry);
        text += '\0';
      }
      break;
    case ListFormat::Json: {
      base::OrderedJson list = base::OrderedJson::array();
      for (const auto& entry : entries) list.push_back({{"path", nameOf(entry)}, {"size", entry.size}});
      text = base::DumpJsonForOutput(list);
      break;
    }
  }
  out << text;
}

base::Result<ListFormat> DryRunFormat(bool nul, bool json) {
  if (nul && json) return base::Error("-z and --json cannot be used together");
  return nul ? ListFormat::Nul : json ? ListFormat::Json : ListFormat::Lines;
}

}  // namespace tw::cmd
