// Tar streams of the fs command: packing a local tree for an upload and
// unpacking a download below a destination that no entry may leave.
#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "base/text.h"
#include "cmd/fs.h"
#include "cmd/shared/tar_files.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Names in an archive use "/", whatever the local separator is.
std::string toSlash(std::string path) {
  const char sep = platform::PathSeparator();
  if (sep != '/') std::replace(path.begin(), path.end(), sep, '/');
  return path;
}

// The entries of a directory in ascending byte order of their names.
base::Result<std::vector<std::string>> listDir(const std::string& dir) {
  auto names = platform::ListDir(dir);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// Collects the entries of an upload, depth first: the path itself, then its
// entries in byte order of names.
class Planner {
 public:
  explicit Planner(std::string base) : base_(std::move(base)) {}

  base::Status Walk(const std::string& path) {
    auto header = TarHeaderFromFile(path);
    if (!header) return header.error();
    std::vector<std::string> children;
    if (header->type == base::kTarDirectory) {
      // An unlistable directory is reported before its own entry.
      auto names = listDir(path);
      if (!names) return names.error();
      children = std::move(*names);
    }
    auto rel = RelativePath(base_, path);
    if (!rel) return rel.error();
    header->name = toSlash(*rel);
    if (header->type == base::kTarRegular) plan_.bytes += header->size;
    plan_.entries.push_back({path, std::move(*header)});
    for (const auto& name : children) {
      if (auto err = Walk(platform::JoinPath(path, name))) return err;
    }
    return base::OK;
  }

  TarPlan Take() { return std::move(plan_); }

 private:
  std::string base_;
  TarPlan plan_;
};

// The source's directory part: everything before its last separator,
// cleaned; "." without a separator. "site/" is its own base, so its entries
// are named relative to it.
std::string packBase(const std::string& source) {
  size_t i = source.find_last_of(std::string("/") + platform::PathSeparator());
  if (i == std::string::npos) return ".";
  return CleanPath(toSlash(source.substr(0, i + 1)));
}

// The elements of a cleaned entry name below the destination, whether the
// name is relative or absolute.
std::vector<std::string> targetParts(const std::string& cleaned) {
  std::vector<std::string> parts;
  for (auto& elem : base::Split(cleaned, "/")) {
    if (!elem.empty() && elem != ".") parts.push_back(std::move(elem));
  }
  return parts;
}

// Streams an entry's content into a temporary file that takes the entry's
// name only once complete: an interrupted or failed download never leaves a
// cut-off file under a name that looks whole.
base::Status extractFile(base::TarReader& reader, const base::TarEntry& entry, platform::BeneathDir& dest,
                         const std::vector<std::string>& parts) {
  auto out = dest.CreateFile(parts, static_cast<int>((entry.mode & 0777) | 0644));
  if (!out) return out.error();
  std::vector<char> buf(64 * 1024);
  int64_t written = 0;
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    written += static_cast<int64_t>(*n);
    if (written > entry.size)
      return base::Error("tar: entry " + base::Quote(entry.name) + " is longer than its header says");
    if (auto err = (*out)->Write(buf.data(), *n)) return err;
  }
  return (*out)->Commit();
}

}  // namespace

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  for (const auto& elem : base::Split(path, "/")) {
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");  // a relative path may climb; "/.." is "/"
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  out += base::Join(parts, "/");
  return out.empty() ? "." : out;
}

base::Result<std::string> RelativePath(const std::string& base, const std::string& target) {
  std::string b = CleanPath(toSlash(base));
  std::string t = CleanPath(toSlash(target));
  if (b == t) return std::string(".");
  if (b == ".") b.clear();
  if ((!b.empty() && b[0] == '/') != (!t.empty() && t[0] == '/')) {
    return base::Error("Rel: can't make " + target + " relative to " + base);
  }
  auto elements = [](std::string p) {
    if (p == ".") p.clear();
    p.erase(0, p.find_first_not_of('/'));  // the root marker was compared above
    return p.empty() ? std::vector<std::string>{} : base::Split(p, "/");
  };
  std::vector<std::string> be = elements(b);
  std::vector<std::string> te = elements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  if (common < be.size() && be[common] == "..") {
    return base::Error("Rel: can't make " + target + " relative to " + base);
  }
  std::vector<std::string> out(be.size() - common, "..");
  out.insert(out.end(), te.begin() + static_cast<std::ptrdiff_t>(common), te.end());
  return out.empty() ? std::string(".") : base::Join(out, "/");
}

base::Result<TarPlan> PlanTarStream(const std::string& source) {
  Planner planner(packBase(source));
  if (auto err = planner.Walk(source)) return *err;
  return planner.Take();
}

base::Status WriteTarStream(const TarPlan& plan, const base::ByteSink& out, GrowthNotes* grown,
                            std::atomic<int64_t>* read) {
  // The content bytes of the file being written still to come: what the
  // sink gets beyond them is header or padding, not the file's.
  int64_t contentLeft = 0;
  base::TarWriter writer([&](const char* data, size_t n) {
    if (read != nullptr && contentLeft > 0) {
      const int64_t counted = std::min(contentLeft, static_cast<int64_t>(n));
      contentLeft -= counted;
      read->fetch_add(counted, std::memory_order_relaxed);
    }
    return out(data, n);
  });
  for (const auto& entry : plan.entries) {
    if (auto err = writer.WriteHeader(entry.header)) return err;
    if (entry.header.type != base::kTarRegular) continue;
    contentLeft = entry.header.size;
    if (auto err = WriteFileContent(writer, entry.path, grown)) return err;
    contentLeft = 0;
  }
  return writer.Close();
}

base::Result<base::ChunkedBytes> createTarStream(const std::string& source) {
  auto plan = PlanTarStream(source);
  if (!plan) return plan.error();
  base::ChunkedBytes out;
  GrowthNotes grown;
  auto err = WriteTarStream(
      *plan,
      [&out](const char* data, size_t n) {
        out.Append(data, n);
        return base::Status();
      },
      &grown);
  grown.Print(std::cerr);
  if (err) return *err;
  return out;
}

namespace {

// Names this copy has written, as the file system compares them, with the
// spelling each was written in: where letter case does not count, "Readme.md"
// after "README.md" would silently replace it, and "docs/x" would land in
// "Docs".
class WrittenNames {
 public:
  // Why the entry at `parts` cannot be written as itself, or "" (it is then
  // recorded as written).
  std::string Take(const std::vector<std::string>& parts) {
    // Where every spelling is a name of its own there is nothing to remember.
    const bool folds = platform::FoldsCase();
    std::string path;
    std::vector<std::pair<std::string, std::string>> added;
    for (const auto& part : parts) {
      if (std::string why = platform::NameProblem(part); !why.empty()) return why;
      if (!folds) continue;
      path += (path.empty() ? "" : "/") + part;
      std::string folded = platform::FoldCase(path);
      auto it = seen_.find(folded);
      if (it == seen_.end()) {
        added.emplace_back(std::move(folded), path);
      } else if (it->second != path) {
        return "differs only in letter case from " + base::Inert(it->second) + ", written before";
      }
    }
    for (auto& [folded, spelled] : added) seen_.emplace(std::move(folded), std::move(spelled));
    return "";
  }

 private:
  std::map<std::string, std::string> seen_;
};

// Why an entry of this kind is not created, or "" when it is.
const char* notCreated(base::TarEntryKind kind) {
  switch (kind) {
    case base::TarEntryKind::Regular:
    case base::TarEntryKind::Directory:
      return "";
    case base::TarEntryKind::Symlink:
    case base::TarEntryKind::HardLink:
      return "links are not created";
    case base::TarEntryKind::Device:
      return "devices are not created";
    case base::TarEntryKind::Fifo:
      return "pipes are not created";
    default:
      return "entries of its kind are not created";
  }
}

base::Status extractInto(const base::TarSource& source, const std::string& dest, const WarnLine& warn) {
  const auto leftOut = [&](const base::TarEntry& entry, const std::string& why) {
    warn("warning: " + base::Quote(entry.name) + " left out: " + why);
  };
  platform::BeneathDir root;
  base::Status opened = root.Open(dest);  // a failure shows when an entry is to be created
  // Names are read as this system's file names are made: as text where
  // they are Unicode, so that no name is read in a code page.
  base::TarReader reader(source, platform::NamesAreText() ? base::TarNames::Text : base::TarNames::Bytes);
  WrittenNames written;
  std::vector<std::string> notWritten;
  for (;;) {
    auto next = reader.Next();
    if (!next) return next.error();
    if (!next->has_value()) break;
    const base::TarEntry& entry = **next;

    std::string cleaned = CleanPath(entry.name);
    // Whatever climbs out of the destination is left out, and so is a
    // top-level name that merely starts with "..".
    if (cleaned == ".." || base::HasPrefix(cleaned, "../")) {
      leftOut(entry, "it would land outside " + base::Inert(dest));
      continue;
    }
    if (base::HasPrefix(cleaned, "..")) {
      leftOut(entry, "names that begin with \"..\" are not written");
      continue;
    }
    const std::vector<std::string> parts = targetParts(cleaned);
    if (entry.kind == base::TarEntryKind::Regular || entry.kind == base::TarEntryKind::Directory) {
      if (opened) return *opened;
      // A name that cannot be read as text is not guessed at in another
      // character set: it is left out and said, as below.
      if (!entry.nameProblem.empty()) {
        notWritten.push_back("  " + (entry.name.empty() ? std::string("(an unreadable name)") : base::Quote(cleaned)) +
                             ": the name is " + entry.nameProblem);
        continue;
      }
      // A name this system cannot hold is not renamed or merged: it is left
      // out, said, and the copy goes on with the rest.
      if (std::string why = written.Take(parts); !why.empty()) {
        notWritten.push_back("  " + base::Inert(cleaned) + ": " + why);
        continue;
      }
    }

    switch (entry.kind) {
      case base::TarEntryKind::Regular:
        if (auto err = extractFile(reader, entry, root, parts)) return err;
        break;
      case base::TarEntryKind::Directory:
        // A directory that cannot be made shows when a file is put in it.
        (void)root.MakeDirs(parts, 0755);
        break;
      default:
        // Links, devices and pipes are not created: a link could point
        // later entries outside the destination.
        leftOut(entry, notCreated(entry.kind));
        break;
    }
  }
  if (notWritten.empty()) return base::OK;
  return base::Error(base::Sprintf("%d %s not written, as this system cannot hold %s:\n", notWritten.size(),
                                   notWritten.size() == 1 ? "entry was" : "entries were",
                                   notWritten.size() == 1 ? "its name" : "their names") +
                         base::Join(notWritten, "\n"),
                     base::ErrorKind::Lines);
}

// The destination and those of its parents that are missing, innermost
// first: the directories a copy into `dest` makes.
std::vector<std::string> missingDirs(const std::string& dest) {
  std::vector<std::string> missing;
  for (std::string p = dest; !p.empty() && !platform::PathExists(p);) {
    missing.push_back(p);
    std::string parent = platform::DirName(p);
    if (parent == p) break;
    p = std::move(parent);
  }
  return missing;
}

}  // namespace

base::Status extractTarStream(const base::TarSource& source, const std::string& dest, const WarnLine& warn) {
  const std::vector<std::string> made = missingDirs(dest);
  const WarnLine toStderr = [](const std::string& line) { std::cerr << line << "\n" << std::flush; };
  base::Status err = extractInto(source, dest, warn ? warn : toStderr);
  // A copy that fails takes back the directories it made and left empty: a
  // failed copy of one file leaves no empty folder under the file's name.
  if (err) {
    for (const auto& dir : made) {
      if (platform::RemoveEmptyDir(dir)) break;
    }
  }
  return err;
}

}  // namespace tw::cmd
