// The unpacker of `fs cp` downloads (cmd::extractTarStream) on any archive.
// Each input is unpacked into a fresh destination that already holds two
// links leading out of it, as a user's folder may: "link" to a sibling
// directory and "file-link" to a missing file in it. Afterwards, whether the
// unpacking failed or not:
//  - the sibling stays empty and nothing else appears beside the destination;
//  - below the destination there are only directories, files with one name
//    each, and the two links as they were placed;
//  - the files below it hold fewer than 16 x the archive's size + 1 MiB
//    bytes: an uncompressed archive carries its content, so more is made up.
// The process's file-size limit is held at that cap while unpacking, so that
// a runaway entry stops there (its write fails) instead of filling the disk.
//
// A tar header carries a checksum of its own bytes, so nearly every mutation
// of a header would only be rejected. The mutator below therefore puts the
// checksum right in every block that looks like a header after mutating.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "cmd/fs.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t kBlock = 512;

// Blocks on a 512-byte boundary with the ustar magic ("ustar\0" or GNU's
// "ustar  ") get the checksum their other bytes call for.
void fixChecksums(uint8_t* data, size_t size) {
  for (size_t at = 0; at + kBlock <= size; at += kBlock) {
    uint8_t* h = data + at;
    if (std::string_view(reinterpret_cast<const char*>(h) + 257, 5) != "ustar") continue;
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    std::snprintf(reinterpret_cast<char*>(h) + 148, 8, "%06o", sum & 0777777);
    h[155] = ' ';
  }
}

// A new directory for one input, removed with everything in it afterwards.
fs::path newSandbox() {
  std::string tmpl = (fs::temp_directory_path() / "tw-fuzz-tar-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "cannot create the sandbox directory");
  return fs::path(tmpl);
}

void removeTree(const fs::path& dir) {
  std::error_code ec;
  // Whatever modes the entries got, the tree can be emptied.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(dir, ec);
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    out.insert(it->path().filename().string());
  }
  return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int) {
  size = LLVMFuzzerMutate(data, size, max_size);
  fixChecksums(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    // A write past the file-size limit fails with EFBIG instead of ending the
    // process, so the check below reports the input.
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)once;

  const fs::path sandbox = newSandbox();
  const fs::path root = sandbox / "case";
  const fs::path dest = root / "dest";
  const fs::path outside = root / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  fs::create_directory_symlink("../outside", dest / "link");
  fs::create_symlink("../outside/victim", dest / "file-link");

  const rlim_t cap = 16 * static_cast<rlim_t>(size) + (1 << 20);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = std::min<rlim_t>(cap, saved.rlim_max);
  setrlimit(RLIMIT_FSIZE, &limited);

  size_t pos = 0;
  tw::base::TarSource source = [&](char* buf, size_t n) -> tw::base::Result<size_t> {
    const size_t take = std::min(n, size - pos);
    std::copy(data + pos, data + pos + take, buf);
    pos += take;
    return take;
  };
  (void)tw::cmd::extractTarStream(source, dest.string(), [](const std::string&) {});
  setrlimit(RLIMIT_FSIZE, &saved);

  FUZZ_CHECK(names(sandbox) == std::set<std::string>{"case"}, "an entry was created beside the case directory");
  FUZZ_CHECK((names(root) == std::set<std::string>{"dest", "outside"}), "an entry was created beside the destination");
  FUZZ_CHECK(names(outside).empty(), "an entry was written through a link out of the destination");

  rlim_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st;
    FUZZ_CHECK(lstat(p.c_str(), &st) == 0, "an entry below the destination cannot be examined");
    if (S_ISLNK(st.st_mode)) {
      std::error_code unused;
      const fs::path target = fs::read_symlink(p, unused);
      const bool placed =
          (p == dest / "link" && target == "../outside") || (p == dest / "file-link" && target == "../outside/victim");
      FUZZ_CHECK(placed, "unpacking created or changed a link");
    } else if (S_ISREG(st.st_mode)) {
      FUZZ_CHECK(st.st_nlink == 1, "unpacking created a hard link");
      bytes += static_cast<rlim_t>(st.st_size);
    } else {
      FUZZ_CHECK(S_ISDIR(st.st_mode), "unpacking created a device, pipe or socket");
    }
  }
  FUZZ_CHECK(!ec, "the destination cannot be walked");
  FUZZ_CHECK(bytes < cap, "the unpacked files hold far more bytes than the archive");

  removeTree(sandbox);
  return 0;
}
