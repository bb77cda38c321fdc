// Pod folders: confinement, safe unpacking and packing.
#include "podfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/tar.h"
#include "base/text.h"
#include "cmd/shared/tar_files.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// Maps request and archive paths to places below a pod's folder, unpacks archives there and packs
// files into tar. UnpackTar and UnpackArchive each wrap their reader in two callbacks, one for the
// next entry's header and one for its bytes, and unpackEntries applies the same checks to both.
// The two callbacks share the reader's position, so an entry's content must be read before the
// next header is asked for. PackTar goes the other way and collects in memory what packInto writes
// while it walks the tree.
bool isSymlink(const std::string& p) {
  struct stat st;
  // lstat examines the link itself, where stat would follow it. A path that does not exist gives
  // false, so a new file is not taken for a link.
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
    // With lstat a link to a directory is not S_ISDIR, so it is refused here like a plain file.
    if (lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST covers a folder that appeared between the lstat and this call.
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Recurses depth first, a directory's header before its children. With an empty name or "." the
// top itself gets no header and its children are named directly ("a.txt"), while with "top" they
// become "top/a.txt".
base::Status packInto(base::TarWriter& w, const std::string& path, const std::string& name) {
  auto header = cmd::TarHeaderFromFile(path);
  if (!header) return base::OK;  // sockets and the like have no tar form
  header->name = name;
  if (!name.empty() && name != ".") {
    if (auto err = w.WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      if (auto err = cmd::WriteFileContent(w, path, nullptr)) return err;
    }
  }
  if (header->type != base::kTarDirectory) return base::OK;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so sorting gives the same tree the same entry order
  // each time.
  std::sort(names.begin(), names.end());
  for (const auto& child : names) {
    std::string childName = name.empty() || name == "." ? child : name + "/" + child;
    if (auto err = packInto(w, path + "/" + child, childName)) return err;
  }
  return base::OK;
}

}  // namespace

// Works on the text alone, using parts as a stack. In "/app/../../x" the first ".." removes "app",
// the second finds nothing to remove and is dropped, and the result is "x".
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
    // Each prefix is tested in turn, the last element included, but not root itself. Elements that
    // do not exist pass, so the result may name a file yet to be created.
    cur += "/" + part;
    if (isSymlink(cur)) return base::Error("path /" + clean + " passes through a symbolic link");
  }
  return cur;
}

bool LooksGzipped(std::string_view data) {
  // The casts are needed because char may be signed, in which case the byte 0x8b would be negative
  // and never equal the constant.
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

bool LooksLikeArchive(std::string_view data) {
  // The xz literal is split because a hex escape takes in every hex digit that follows, so the "7"
  // would become part of "\xfd".
  for (std::string_view magic : {std::string_view("PK\x03\x04", 4), std::string_view("BZh"),
                                 std::string_view("\xfd"
                                                  "7zXZ",
                                                  5),
                                 std::string_view("7z\xbc\xaf", 4)}) {
    // substr stops at the end of the data, so input shorter than the signature just fails to
    // match.
    if (data.substr(0, magic.size()) == magic) return true;
  }
  return LooksGzipped(data) || LooksLikeTar(data);
}

bool LooksLikeTar(std::string_view data) {
  // A tar header block is 512 bytes with "ustar" at offset 257. The size test comes first because
  // substr throws when the offset is past the end. Data made up entirely of zero bytes passes too,
  // as an empty tar has only zero blocks.
  return data.size() >= 512 &&
         (data.substr(257, 5) == "ustar" || data.find_first_not_of('\0', 0) == std::string_view::npos);
}

namespace {

struct Entry {
  std::string name;
  // An entry whose kind is never set counts as Other, which unpackEntries skips.
  base::TarEntryKind kind = base::TarEntryKind::Other;
  int64_t mode = 0;
};
using NextEntry = std::function<base::Result<std::optional<Entry>>()>;
using ReadEntry = std::function<base::Result<size_t>(char*, size_t)>;

// Writes entries below `dest` whatever the archive format. Names are cleaned
// as if rooted; an entry that needs ".." to get where it points is refused
// outright, as are links and special files; nothing is written through a
// symbolic link.
base::Result<UnpackStats> unpackEntries(const NextEntry& next, const ReadEntry& read, const std::string& dest) {
  UnpackStats stats;
  for (;;) {
    auto entry = next();
    // An error ends the whole unpack, and the entries written before it stay on disk.
    if (!entry) return entry.error();
    if (!entry->has_value()) break;
    const Entry& e = **entry;
    bool climbs = false;
    int depth = 0;
    for (const auto& part : base::Split(e.name, "/")) {
      // Counts on the raw name, because cleaning hides the climb. "a/../../b" goes 1, 0, -1 and is
      // refused, though it would clean to "b"; "a/../b" goes 1, 0, 1 and is accepted as "b". Once
      // set, climbs stays set.
      if (part == "..")
        climbs = climbs || --depth < 0;
      else if (!part.empty() && part != ".")
        depth++;
    }
    const std::string rel = CleanPodPath(e.name);
    // An empty rel is the archive's own root, such as "./", and it adds to the skipped count.
    if (climbs || rel.empty() || (e.kind != base::TarEntryKind::Regular && e.kind != base::TarEntryKind::Directory)) {
      stats.skipped++;
      continue;
    }
    // "app/x.txt" has the parent "app", while "x.txt" has "", for which makeDirs has nothing to
    // do.
    const std::string parent = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
    if (e.kind == base::TarEntryKind::Directory) {
      if (makeDirs(dest, rel))
        stats.dirs++;
      else
        stats.skipped++;
      continue;
    }
    const std::string target = dest + "/" + rel;
    // Parents are made here because an archive may list a file before its directory, or never list
    // the directory.
    if (!makeDirs(dest, parent) || isSymlink(target)) {
      stats.skipped++;
      continue;
    }
    // The mask drops set-id and sticky bits, and 0600 keeps the file readable and writable for its
    // owner: 0444 becomes 0644 before the umask. O_NOFOLLOW makes the open itself refuse a link as
    // the last element.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>((e.mode & 0777) | 0600));
    if (fd < 0) return base::Error("cannot write /" + rel + ": " + std::strerror(errno));
    char buf[65536];
    for (;;) {
      auto n = read(buf, sizeof buf);
      if (!n) {
        close(fd);
        return n.error();
      }
      // Zero marks the end of this entry's content, not of the archive.
      if (*n == 0) break;
      if (write(fd, buf, *n) != static_cast<ssize_t>(*n)) {
        close(fd);
        return base::Error("cannot write /" + rel + ": " + std::strerror(errno));
      }
      stats.bytes += static_cast<int64_t>(*n);
    }
    // close can report a write error that was held back, so the file is counted only after it
    // succeeds.
    if (close(fd) != 0) return base::Error("cannot write /" + rel);
    stats.files++;
  }
  return stats;
}

}  // namespace

base::Result<UnpackStats> UnpackTar(std::string_view tar, const std::string& dest) {
  size_t pos = 0;
  base::TarReader reader([&](char* buf, size_t n) -> base::Result<size_t> {
    // k shrinks to what is left and is 0 once the input is used up.
    size_t k = std::min(n, tar.size() - pos);
    std::memcpy(buf, tar.data() + pos, k);
    pos += k;
    return k;
  });
  auto next = [&reader]() -> base::Result<std::optional<Entry>> {
    auto e = reader.Next();
    if (!e) return base::Error::Wrap("bad tar archive", e.error());
    // An empty optional means a normal end of the archive, while a damaged one comes back as an
    // error.
    if (!e->has_value()) return std::optional<Entry>{};
    return std::optional<Entry>(Entry{(*e)->name, (*e)->kind, (*e)->mode});
  };
  auto read = [&reader](char* buf, size_t n) -> base::Result<size_t> {
    auto r = reader.Read(buf, n);
    if (!r) return base::Error::Wrap("bad tar archive", r.error());
    return r;
  };
  return unpackEntries(next, read, dest);
}

base::Result<UnpackStats> UnpackArchive(std::string_view data, const std::string& dest) {
  // The deleter frees the reader on every return path.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return base::Error("cannot start the archive reader");
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return base::Error(std::string("not an archive the stand-in can read: ") + archive_error_string(a.get()));
  }
  auto fail = [&a]() {
    // The message can be null, and building a std::string from a null pointer is undefined.
    const char* why = archive_error_string(a.get());
    return base::Error(std::string("bad archive: ") + (why ? why : "unreadable"));
  };
  auto next = [&]() -> base::Result<std::optional<Entry>> {
    archive_entry* ae = nullptr;
    int rc = archive_read_next_header(a.get(), &ae);
    if (rc == ARCHIVE_EOF) return std::optional<Entry>{};
    // libarchive's codes fall further below zero as they get more serious, so a warning still
    // yields the entry and only worse results stop.
    if (rc < ARCHIVE_WARN) return fail();
    Entry e;
    const char* name = archive_entry_pathname(ae);
    // A missing name becomes "", which unpackEntries skips.
    e.name = name ? name : "";
    const mode_t type = archive_entry_filetype(ae);
    const bool hardlink = archive_entry_hardlink(ae) != nullptr;
    // The link test comes first, as a hard link entry can also carry a regular file type and would
    // then be written as a file.
    e.kind = hardlink           ? base::TarEntryKind::HardLink
             : type == AE_IFREG ? base::TarEntryKind::Regular
             : type == AE_IFDIR ? base::TarEntryKind::Directory
                                : base::TarEntryKind::Other;
    e.mode = archive_entry_perm(ae);
    return std::optional<Entry>(e);
  };
  auto read = [&](char* buf, size_t n) -> base::Result<size_t> {
    la_ssize_t k = archive_read_data(a.get(), buf, n);
    if (k < 0) return fail();
    return static_cast<size_t>(k);
  };
  return unpackEntries(next, read, dest);
}

base::Result<std::string> PackTar(const std::string& path, const std::string& top) {
  std::string out;
  base::TarWriter w([&out](const char* data, size_t n) -> base::Status {
    out.append(data, n);
    return base::OK;
  });
  if (auto err = packInto(w, path, top)) return *err;
  // Close writes the end of the archive, so out is complete only after it.
  if (auto err = w.Close()) return *err;
  return out;
}

}  // namespace tw::sim
