// Packaging benchmark: builds the deploy payload of a generated project tree
// and compares its time with `tar -czf` of the same files in the same run;
// also reports the peak memory of the payload build.
//   bench_package [--mb=200] [--files=20000] [--dir=PATH]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cmd/shared/project_payload.h"
#include "payload.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times the payload builder against a tar run over one synthetic project tree and prints both
// durations, both sizes and the memory peak. The option loop in main settles size, file count and
// folder; generate then fills the project folder, and the clock and memory readings bracket the
// payload build alone. One Rng goes by reference from generate into writeFile, so a file's bytes
// depend on the files written before it. The payload is dropped before tar starts, and the folder
// is deleted at the end when the program chose it itself.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident set size of this process so far, in MiB.
double peakRSSMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB, hence the division by 1024. It is a high-water mark, so a
  // later reading cannot be lower than an earlier one.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// A cheap deterministic generator: the same tree on every run.
struct Rng {
  // The state must start non-zero: shifts and xors of zero give zero, and the generator would stay
  // stuck there.
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

void writeFile(const fs::path& path, size_t size, bool text, Rng& rng) {
  static const char* words[] = {"const ",  "return ", "function ", "value", "(x) ",      "{ ", "} ",
                                "import ", "export ", "await ",    "=> ",   "// note\n", ";\n"};
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  buf.reserve(64 * 1024);
  size_t left = size;
  while (left > 0) {
    buf.clear();
    // Stops at 64 KiB or once the buffer covers what is left, so it can overshoot by part of a
    // word or number.
    while (buf.size() < 64 * 1024 && buf.size() < left) {
      if (text) {
        buf += words[rng.next() % (sizeof words / sizeof *words)];
      } else {
        uint64_t v = rng.next();
        buf.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    // Cuts the overshoot off the last block, so the file gets exactly the requested size: with
    // 4096 left and 4099 buffered, 4096 bytes are written.
    const size_t n = std::min(buf.size(), left);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Files of mixed size in nested folders, half text, half incompressible;
// plus a node_modules folder that the default ignore file leaves out.
void generate(const fs::path& root, size_t totalBytes, size_t files) {
  Rng rng;
  // Needs files above zero, which main's option check ensures.
  const size_t average = totalBytes / files;
  for (size_t i = 0; i < files; ++i) {
    // 50 and 7 share no factor, so the pairs repeat after 350 files and the tree has up to 350
    // leaf folders.
    const fs::path dir = root / "src" / ("pkg" + std::to_string(i % 50)) / ("mod" + std::to_string(i % 7));
    fs::create_directories(dir);
    // Sizes run from half the average to one and a half times it: 200 MB over 20000 files averages
    // 10000 bytes, giving 5000 to 15000.
    const size_t size = average / 2 + rng.next() % (average + 1);
    writeFile(dir / ("file" + std::to_string(i) + (i % 2 ? ".bin" : ".js")), size, i % 2 == 0, rng);
  }
  for (size_t i = 0; i < 2000; ++i) {
    const fs::path dir = root / "node_modules" / ("dep" + std::to_string(i % 100));
    fs::create_directories(dir);
    writeFile(dir / ("index" + std::to_string(i) + ".js"), 4096, true, rng);
  }
  std::ofstream(root / ".twignore") << tw::cmd::kDefaultTwIgnore;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 200;
  size_t files = 20000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long long v = 0;
    if (tw::base::HasPrefix(a, "--mb=") && tw::base::ParseInt64(a.substr(5), &v) && v > 0) {
      mb = static_cast<size_t>(v);
    } else if (tw::base::HasPrefix(a, "--files=") && tw::base::ParseInt64(a.substr(8), &v) && v > 0) {
      files = static_cast<size_t>(v);
    } else if (tw::base::HasPrefix(a, "--dir=")) {
      dir = a.substr(6);
    } else {
      std::cerr << "usage: bench_package [--mb=200] [--files=20000] [--dir=PATH]\n";
      return 2;
    }
  }
  const bool ownDir = dir.empty();
  if (ownDir) dir = (fs::temp_directory_path() / ("tw-bench-" + std::to_string(tw::platform::ProcessID()))).string();
  const fs::path root = fs::path(dir) / "project";
  // Whatever already sits in the project folder under --dir is deleted, so leftovers do not join
  // the measurement.
  fs::remove_all(root);
  fs::create_directories(root);

  std::cout << tw::base::Sprintf("generating %zu files, about %zu MB (plus an ignored node_modules) in %s\n", files, mb,
                                 root.string())
            << std::flush;
  generate(root, mb * 1000 * 1000, files);

  // Generating the tree counts toward the peak too, so this reading shows how much was reached
  // before the build.
  const double rssBefore = peakRSSMiB();
  const auto t0 = Clock::now();
  auto payload = tw::test::CreateTarPayload(root.string());
  const double payloadSec = seconds(Clock::now() - t0);
  const double rssAfter = peakRSSMiB();
  if (!payload) {
    std::cerr << "payload failed: " << payload.error().message() << "\n";
    return 1;
  }
  const size_t payloadBytes = payload->size();
  *payload = tw::base::ChunkedBytes();

  // The archive goes beside the project folder, not into it, so tar does not meet its own output.
  const std::string tarOut = (fs::path(dir) / "reference.tar.gz").string();
  const auto t1 = Clock::now();
  // tar does not read the ignore file, so node_modules is excluded by hand; otherwise it would
  // compress about 8 MB more.
  auto tar = tw::platform::RunProcess(
      {"tar", "-czf", tarOut, "--exclude=./node_modules", "--exclude=./.twignore", "-C", root.string(), "."}, {});
  const double tarSec = seconds(Clock::now() - t1);
  if (!tar || tar->exitCode != 0) {
    std::cerr << "tar -czf failed\n";
    return 1;
  }
  std::error_code ec;
  const auto tarBytes = fs::file_size(tarOut, ec);

  std::cout << tw::base::Sprintf("payload build:  %7.2f s  %8.1f MB\n", payloadSec, payloadBytes / 1e6)
            << tw::base::Sprintf("tar -czf:       %7.2f s  %8.1f MB\n", tarSec, static_cast<double>(tarBytes) / 1e6)
            << tw::base::Sprintf("time ratio (payload / tar): %.2f\n", payloadSec / tarSec)
            << tw::base::Sprintf("peak memory: %.1f MiB during the payload build (%.1f MiB before it)\n", rssAfter,
                                 rssBefore);
  if (ownDir) fs::remove_all(dir, ec);
  return 0;
}
