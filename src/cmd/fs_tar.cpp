// Tar streams of the fs command: packing a local tree for an upload and
// unpacking a download below a destination that no entry may leave.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "cmd/fs.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Names in an archive use "/", whatever the local separator is.
std::string toSlash(std::string path) {
  constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  if (sep != '/') std::replace(path.begin(), path.end(), sep, '/');
  return path;
}

// The entries of a directory in ascending byte order of their names.
base::Result<std::vector<std::string>> listDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::vector<std::string> names;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::Error("open " + dir + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

class Packer {
 public:
  explicit Packer(std::string base)
      : base_(std::move(base)), writer_([this](const char* d, size_t n) {
          out_.append(d, n);
          return base::Status();
        }) {}
  // The writer's sink points at this object.
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // Depth-first: the path itself, then its entries in byte order of names.
  base::Status Walk(const std::string& path) {
    auto header = base::TarHeaderFromFile(path);
    if (!header) return header.error();
    std::vector<std::string> children;
    if (header->type == base::kTarDirectory) {
      // An unlistable directory is reported before its header is written.
      auto names = listDir(path);
      if (!names) return names.error();
      children = std::move(*names);
    }
    auto rel = relativePath(base_, path);
    if (!rel) return rel.error();
    header->name = toSlash(*rel);
    if (auto err = writer_.WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      if (auto err = writer_.WriteFileContent(path)) return err;
    }
    for (const auto& name : children) {
      if (auto err = Walk(base::JoinPath(path, name))) return err;
    }
    return base::OK;
  }

  base::Result<std::string> Finish() {
    if (auto err = writer_.Close()) return *err;
    return std::move(out_);
  }

 private:
  std::string base_;
  std::string out_;
  base::TarWriter writer_;
};

// The source's directory part: everything before its last separator,
// cleaned; "." without a separator. "site/" is its own base, so its entries
// are named relative to it.
std::string packBase(const std::string& source) {
  size_t i = source.find_last_of(std::string("/") +
                                 static_cast<char>(std::filesystem::path::preferred_separator));
  if (i == std::string::npos) return ".";
  return cleanPath(toSlash(source.substr(0, i + 1)));
}

// Where an entry lands: below `dest`, whether its cleaned name is relative
// or absolute.
std::string targetPath(const std::string& dest, const std::string& cleaned) {
  size_t start = cleaned.find_first_not_of('/');
  if (start == std::string::npos) return dest;
  return base::JoinPath(dest, cleaned.substr(start));
}

base::Status extractFile(base::TarReader& reader, const base::TarEntry& entry, const std::string& target) {
  // A missing parent shows as the open error below.
  (void)platform::MakeDirs(base::DirName(target), 0755);
  // Never write through a link that is already there: the file replaces it.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    std::filesystem::remove(target, ec);
  }
  platform::OutputFile out;
  if (auto err = out.Open(target, static_cast<int>((entry.mode & 0777) | 0644), false)) return err;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) {
      (void)out.Close();
      return n.error();
    }
    if (*n == 0) break;
    if (auto err = out.Write(buf.data(), *n)) {
      (void)out.Close();
      return err;
    }
  }
  return out.Close();
}

}  // namespace

std::string cleanPath(const std::string& path) {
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
  std::string out = (rooted ? "/" : "") + base::Join(parts, "/");
  return out.empty() ? "." : out;
}

base::Result<std::string> relativePath(const std::string& base, const std::string& target) {
  std::string b = cleanPath(toSlash(base));
  std::string t = cleanPath(toSlash(target));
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

base::Result<std::string> createTarStream(const std::string& source) {
  Packer packer(packBase(source));
  if (auto err = packer.Walk(source)) return *err;
  return packer.Finish();
}

base::Status extractTarStream(const base::TarSource& source, const std::string& dest) {
  (void)platform::MakeDirs(dest, 0755);  // a failure shows when an entry cannot be created
  base::TarReader reader(source);
  for (;;) {
    auto next = reader.Next();
    if (!next) return next.error();
    if (!next->has_value()) return base::OK;
    const base::TarEntry& entry = **next;

    std::string cleaned = cleanPath(entry.name);
    // Whatever climbs out of the destination is left out, and so is a
    // top-level name that merely starts with "..".
    if (base::HasPrefix(cleaned, "..")) continue;
    std::string target = targetPath(dest, cleaned);

    switch (entry.kind) {
      case base::TarEntryKind::Regular:
        if (auto err = extractFile(reader, entry, target)) return err;
        break;
      case base::TarEntryKind::Directory:
        (void)platform::MakeDirs(target, 0755);
        break;
      default:
        // Links, devices and pipes are not created: a link could point
        // later entries outside the destination.
        break;
    }
  }
}

}  // namespace tw::cmd
