// Pod folders: confinement, safe unpacking and packing.
#include "podfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/tar.h"
#include "base/text.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

bool isSymlink(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Creates the directories of `rel` (cleaned, "/"-separated) below `root`,
// refusing to pass through a symbolic link or a file.
bool makeDirs(const std::string& root, const std::string& rel) {
  std::string cur = root;
  if (rel.empty()) return true;
  for (const auto& part : base::Split(rel, "/")) {
    cur += "/" + part;
    struct stat st;
    if (lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

base::Status packInto(base::TarWriter& w, const std::string& path, const std::string& name) {
  auto header = base::TarHeaderFromFile(path);
  if (!header) return base::OK;  // sockets and the like have no tar form
  header->name = name;
  if (!name.empty() && name != ".") {
    if (auto err = w.WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      if (auto err = w.WriteFileContent(path)) return err;
    }
  }
  if (header->type != base::kTarDirectory) return base::OK;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& child : names) {
    std::string childName = name.empty() || name == "." ? child : name + "/" + child;
    if (auto err = packInto(w, path + "/" + child, childName)) return err;
  }
  return base::OK;
}

}  // namespace

std::string CleanPodPath(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : base::Split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return base::Join(parts, "/");
}

base::Result<std::string> ConfinedPath(const std::string& root, const std::string& pod_path) {
  const std::string clean = CleanPodPath(pod_path);
  std::string cur = root;
  if (clean.empty()) return cur;
  for (const auto& part : base::Split(clean, "/")) {
    cur += "/" + part;
    if (isSymlink(cur)) return base::Error("path /" + clean + " passes through a symbolic link");
  }
  return cur;
}

bool LooksGzipped(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

bool LooksLikeTar(std::string_view data) {
  return data.size() >= 512 && (data.substr(257, 5) == "ustar" ||
                                data.find_first_not_of('\0', 0) == std::string_view::npos);
}

base::Result<std::string> Gunzip(std::string_view data, size_t limit) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return base::Error("gzip: cannot start decompressor");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > limit) {
      inflateEnd(&zs);
      return base::Error("archive is larger than the stand-in accepts");
    }
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);  // another member follows
      continue;
    }
    if (rc != Z_OK) {
      inflateEnd(&zs);
      return base::Error("not a valid gzip stream");
    }
    if (zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return base::Error("gzip stream ends early");
    }
  }
  inflateEnd(&zs);
  return out;
}

base::Result<UnpackStats> UnpackTar(std::string_view tar, const std::string& dest) {
  size_t pos = 0;
  base::TarReader reader([&](char* buf, size_t n) -> base::Result<size_t> {
    size_t k = std::min(n, tar.size() - pos);
    std::memcpy(buf, tar.data() + pos, k);
    pos += k;
    return k;
  });
  UnpackStats stats;
  if (!makeDirs(dest, "")) return base::Error("cannot create " + dest);
  for (;;) {
    auto next = reader.Next();
    if (!next) return base::Error::Wrap("bad tar archive", next.error());
    if (!next->has_value()) break;
    const base::TarEntry& e = **next;
    // Names are cleaned as if rooted, so "../x" can only ever mean "x"; an
    // entry that needed ".." to get where it points is refused outright.
    bool climbs = false;
    int depth = 0;
    for (const auto& part : base::Split(e.name, "/")) {
      if (part == "..") climbs = climbs || --depth < 0;
      else if (!part.empty() && part != ".") depth++;
    }
    const std::string rel = CleanPodPath(e.name);
    if (climbs || rel.empty() ||
        (e.kind != base::TarEntryKind::Regular && e.kind != base::TarEntryKind::Directory)) {
      stats.skipped++;
      continue;
    }
    const std::string parent = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
    if (e.kind == base::TarEntryKind::Directory) {
      if (makeDirs(dest, rel)) stats.dirs++;
      else stats.skipped++;
      continue;
    }
    const std::string target = dest + "/" + rel;
    if (!makeDirs(dest, parent) || isSymlink(target)) {
      stats.skipped++;
      continue;
    }
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>((e.mode & 0777) | 0600));
    if (fd < 0) return base::Error("cannot write /" + rel + ": " + std::strerror(errno));
    char buf[65536];
    for (;;) {
      auto n = reader.Read(buf, sizeof buf);
      if (!n) {
        close(fd);
        return base::Error::Wrap("bad tar archive", n.error());
      }
      if (*n == 0) break;
      if (write(fd, buf, *n) != static_cast<ssize_t>(*n)) {
        close(fd);
        return base::Error("cannot write /" + rel + ": " + std::strerror(errno));
      }
      stats.bytes += static_cast<int64_t>(*n);
    }
    if (close(fd) != 0) return base::Error("cannot write /" + rel);
    stats.files++;
  }
  return stats;
}

base::Result<std::string> PackTar(const std::string& path, const std::string& top) {
  std::string out;
  base::TarWriter w([&out](const char* data, size_t n) -> base::Status {
    out.append(data, n);
    return base::OK;
  });
  if (auto err = packInto(w, path, top)) return *err;
  if (auto err = w.Close()) return *err;
  return out;
}

}  // namespace tw::sim
