// Project packaging: the ignore and environment files written into a project
// directory, the ignore rules, and the tar.gz payload built from the tree.
#include <algorithm>
#include <iostream>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/gzip.h"
#include "base/progress.h"
#include "base/random.h"
#include "base/tar.h"
#include "base/text.h"
#include "cmd/deploy.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

namespace fs = std::filesystem;

constexpr char kPathSep = static_cast<char>(fs::path::preferred_separator);
constexpr size_t kSecretLength = 42;

bool isMissing(const std::string& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return ec == std::errc::no_such_file_or_directory;
}

// --- Wildcards ---

// Code points of a UTF-8 text; a byte that starts no valid sequence (an
// overlong form among them, so that C0 AA is never a "*") stands for itself,
// above the Unicode range so that it equals nothing else.
std::vector<char32_t> codePoints(const std::string& s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const long cp = base::DecodeRune(s, i, &len);
    out.push_back(cp < 0 ? 0x110000 + static_cast<unsigned char>(s[i]) : static_cast<char32_t>(cp));
    i += len;
  }
  return out;
}

using CPs = std::vector<char32_t>;

// One class member or escaped character at p[i]; false when malformed.
bool classChar(const CPs& p, size_t& i, char32_t* out) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  *out = p[i++];
  return i < p.size();  // a class always needs its closing "]" after this
}

// Parses the class that starts after "[" at p[i]; sets i past its "]".
bool matchClass(const CPs& p, size_t& i, char32_t c, bool* matched) {
  bool negated = false;
  if (i < p.size() && p[i] == '^') {
    negated = true;
    ++i;
  }
  bool hit = false;
  for (int n = 0;; ++n) {
    if (i < p.size() && p[i] == ']' && n > 0) {
      ++i;
      break;
    }
    char32_t lo = 0;
    if (!classChar(p, i, &lo)) return false;
    char32_t hi = lo;
    if (p[i] == '-') {
      ++i;
      if (!classChar(p, i, &hi)) return false;
    }
    if (lo <= c && c <= hi) hit = true;
  }
  *matched = hit != negated;
  return true;
}

bool wellFormed(const CPs& p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      ++i;
      bool unused = false;
      if (!matchClass(p, i, 0, &unused)) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Does the single-character pattern item at p[pi] match c? Advances pi.
bool matchOne(const CPs& p, size_t& pi, char32_t c) {
  if (p[pi] == '?') {
    ++pi;
    return true;
  }
  if (p[pi] == '[') {
    ++pi;
    bool matched = false;
    matchClass(p, pi, c, &matched);
    return matched;
  }
  if (p[pi] == '\\') ++pi;
  return p[pi++] == c;
}

// --- Tree walk ---

class PayloadBuilder {
 public:
  PayloadBuilder(std::vector<std::string> patterns, base::TarWriter* tar)
      : patterns_(std::move(patterns)), tar_(tar) {}

  // Entries below `dir` (not `dir` itself), in byte order, depth first.
  base::Status walkChildren(const std::string& dir, const std::string& rel) {
    auto names = listDir(dir);
    if (!names) return base::OK;
    for (const auto& name : *names) {
      if (auto err = visit(dir + "/" + name, rel.empty() ? name : rel + kPathSep + name)) return err;
    }
    return base::OK;
  }

 private:
  // Names in a directory sorted by bytes; nullopt when it cannot be listed.
  static std::optional<std::vector<std::string>> listDir(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
  }

  base::Status visit(const std::string& path, const std::string& rel) {
    auto info = platform::Lstat(path);
    if (!info) return base::OK;  // vanished since the listing
    if (isPathIgnored(rel, patterns_)) return base::OK;

    // A directory that cannot be listed stays out with everything below it.
    std::optional<std::vector<std::string>> children;
    if (info->kind == platform::FileInfo::Kind::Directory) {
      children = listDir(path);
      if (!children) return base::OK;
    }
    auto header = base::TarHeaderFromFile(path);
    if (!header) return base::OK;  // a socket or another kind tar cannot hold
    header->name = rel;
    if (kPathSep != '/') std::replace(header->name.begin(), header->name.end(), kPathSep, '/');

    if (auto err = tar_->WriteHeader(*header)) return err;
    if (header->type == base::kTarRegular) {
      ++files_;
      // Streamed through the compressor; a file that cannot be read in full
      // fails the payload rather than leave a short entry in it.
      if (auto err = tar_->WriteFileContent(path)) return err;
    }
    if (children) {
      for (const auto& name : *children) {
        if (auto err = visit(path + "/" + name, rel + kPathSep + name)) return err;
      }
    }
    return base::OK;
  }

  std::vector<std::string> patterns_;
  base::TarWriter* tar_;
  int64_t files_ = 0;

 public:
  // Regular files packed so far.
  int64_t files() const { return files_; }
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
  const std::string ignorePath = base::JoinPath(dir, ".twignore");
  if (isMissing(ignorePath)) {
    warnNotWritten(".twignore", platform::CreateExclusiveFile(ignorePath, kDefaultTwIgnore, 0644));
  }

  const std::string envPath = base::JoinPath(dir, ".env.tw");
  if (!isMissing(envPath)) return;
  for (const char* name : {".env", ".env.production", ".env.example", ".env.sample"}) {
    if (auto content = base::ReadFile(base::JoinPath(dir, name))) {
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

std::vector<std::string> parseIgnoreFiles(const std::string& dir) {
  std::vector<std::string> patterns;
  for (const char* name : {".twignore", ".gitignore"}) {
    auto content = base::ReadFile(base::JoinPath(dir, name));
    if (!content) continue;
    for (const auto& line : base::Split(*content, "\n")) {
      std::string p = base::Trim(line);
      if (p.empty() || p[0] == '#') continue;
      patterns.push_back(std::move(p));
    }
  }
  return patterns;
}

bool wildcardMatch(const std::string& pattern, const std::string& name) {
  const CPs p = codePoints(pattern);
  const CPs s = codePoints(name);
  if (!wellFormed(p)) return false;
  // Greedy matching with one back-tracking point: the last "*" seen.
  size_t pi = 0, si = 0;
  size_t starP = std::string::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = ++pi;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      size_t next = pi;
      if (matchOne(p, next, s[si])) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (starP == std::string::npos) return false;
    pi = starP;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool isPathIgnored(const std::string& rel, const std::vector<std::string>& patterns) {
  const size_t cut = rel.find_last_of(kPathSep);
  const std::string base = cut == std::string::npos ? rel : rel.substr(cut + 1);
  if (base == ".git" || base == "node_modules" || base == config::kDeploymentIDFile) return true;
  for (std::string p : patterns) {
    if (base::HasPrefix(p, "/")) p.erase(0, 1);
    if (base::HasSuffix(p, "/")) p.pop_back();
    if (p == base || p == rel || wildcardMatch(p, base)) return true;
  }
  return false;
}

base::Status packDirectory(const std::string& dir, const base::GzipSink& out, bool showProgress) {
  base::GzipWriter gz(out);
  std::optional<base::Progress> progress;
  if (showProgress) progress.emplace("Packing");
  int64_t packed = 0;
  const PayloadBuilder* walker = nullptr;
  base::TarWriter tar([&gz, &progress, &packed, &walker](const char* data, size_t n) {
    packed += static_cast<int64_t>(n);
    if (progress) progress->Update(packed, walker != nullptr ? walker->files() : -1);
    return gz.Write(data, n);
  });
  PayloadBuilder builder(parseIgnoreFiles(dir), &tar);
  walker = &builder;
  // The project directory itself is followed when it is a link, as the deploy
  // command did when it found it to be a directory; links inside are not.
  if (auto err = builder.walkChildren(dir, "")) return err;
  if (auto err = tar.Close()) return err;
  return gz.Close();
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
