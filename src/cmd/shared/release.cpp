// Release download base, asset names, the checksum list, verified downloads,
// replacement of executables and the start-up cleanup of replaced ones.
#include "cmd/shared/release.h"

#include <chrono>
#include <cstdint>

#include "base/progress.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cmd/shared/progress.h"
#include "endpoints.h"
#include "http/http.h"
#include "http/policy.h"
#include "platform/platform.h"

namespace tw::cmd {

std::string CLIFileName() { return std::string("tw") + platform::ExecutableSuffix(); }
std::string TunnelFileName() { return std::string("tw-tunnel") + platform::ExecutableSuffix(); }

namespace {

constexpr size_t kSumsLimit = 1 << 20;      // bytes of SHA256SUMS read at most
constexpr size_t kSumsLineLimit = 1 << 16;  // one line with its line feed
constexpr size_t kCopyChunk = 64 * 1024;

// One client for every release request: 300 s to start, then as long as the
// asset keeps arriving (up to 60 s without a byte); nothing of our own in the
// headers (the base is public).
const http::HttpClient& releaseClient() {
  static const http::HttpClient client(
      http::TimeLimits::Streaming(std::chrono::seconds(300), std::chrono::seconds(60)));
  return client;
}

base::Result<std::unique_ptr<http::Response>> get(const std::string& url, base::Progress* progress = nullptr) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  if (progress != nullptr) {
    req.onProgress = [progress](int64_t, int64_t received, int64_t expected) {
      progress->SetTotal(expected);
      progress->Update(received);
    };
  }
  return releaseClient().Send(std::move(req));
}

}  // namespace

std::string DownloadBaseFrom(std::string_view value) {
  std::string v = base::Trim(value);
  if (v.empty()) return kDefaultDownloadBase;
  if (!base::HasSuffix(v, "/")) v += "/";
  return v;
}

const std::string& DownloadBase() {
  static const std::string base = DownloadBaseFrom(platform::GetEnvOr("TW_DOWNLOAD_BASE"));
  return base;
}

std::string DownloadHost() {
  std::string rest = DownloadBase();
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {  // IPv6 literal
    size_t close = rest.find(']');
    return close == std::string::npos ? rest : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

std::string assetName(const std::string& name, const std::string& os, const std::string& arch) {
  if (os == "windows") return name + ".exe";
  if (os == "linux" && arch == "amd64") return name;
  return base::Sprintf("%s-%s-%s", name, os, arch);
}

std::string assetName(const std::string& name) { return assetName(name, platform::OSName(), platform::ArchName()); }

ChecksumTable ParseSHA256Sums(std::string_view text) {
  ChecksumTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    // A line too long for the line buffer ends the list; what came before
    // it stands.
    if (end - pos + 1 > kSumsLineLimit) break;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fields = base::Fields(line);
    if (fields.size() != 2 || fields[0].size() != 64) continue;
    std::string name = fields[1];
    if (base::HasPrefix(name, "*")) name.erase(0, 1);  // binary-mode marker
    // A name listed with two digests has none that can be trusted: which
    // line wins is exactly what an attacker who appends one would choose.
    std::string digest = base::ToLower(fields[0]);
    auto [it, added] = table.emplace(name, digest);
    if (!added && it->second != digest) it->second.clear();
  }
  return table;
}

base::Result<ChecksumTable> fetchSHA256Sums(const std::string& base) {
  // Every release download starts here: a mistyped scheme stops before any
  // lookup.
  if (auto err = http::CheckBaseURLScheme(base, "TW_DOWNLOAD_BASE")) return *err;
  auto resp = get(base + "SHA256SUMS");
  if (!resp) return base::Error::Wrap("download checksums", resp.error());
  if ((*resp)->status() != 200) return base::Error(base::Sprintf("download checksums: HTTP %d", (*resp)->status()));
  auto body = (*resp)->ReadAll(kSumsLimit);
  // A list cut short by a broken connection could name the wrong file in its
  // last line; report the break instead of reading what arrived.
  if (!body) return base::Error::Wrap("download checksums", body.error());
  ChecksumTable table = ParseSHA256Sums(*body);
  if (table.empty()) return base::Error("SHA256SUMS is empty or malformed");
  return table;
}

base::Result<std::string> downloadVerified(const std::string& asset, const std::string& dir, const std::string& base,
                                           int64_t limit) {
  auto sums = fetchSHA256Sums(base);
  if (!sums) return sums.error();
  return DownloadListed(asset, *sums, dir, base, limit);
}

base::Result<std::string> DownloadListed(const std::string& asset, const ChecksumTable& sums, const std::string& dir,
                                         const std::string& base, int64_t limit) {
  auto listed = sums.find(asset);
  if (listed == sums.end()) {
    return base::Error(base::Sprintf("%s is not listed in SHA256SUMS: refusing to install it", asset));
  }
  const std::string& want = listed->second;
  if (want.empty()) {
    return base::Error(base::Sprintf("SHA256SUMS lists %s with two different digests: refusing to install it", asset));
  }

  base::Progress progress("Downloading", ProgressWanted());
  auto resp = get(base + asset, &progress);
  if (!resp) return base::Error::Wrap("download " + asset, resp.error());
  if ((*resp)->status() != 200) {
    return base::Error(base::Sprintf("download %s: HTTP %d", asset, (*resp)->status()));
  }
  const auto tooLarge = [&] {
    return base::Error(base::Sprintf("download %s: larger than %d MiB: not a release of tw, refusing it", asset,
                                     static_cast<int>(limit >> 20)));
  };
  long long announced = 0;
  if (base::ParseInt64(base::Trim((*resp)->headers().Get("Content-Length")), &announced) && announced > limit) {
    return tooLarge();
  }

  platform::OutputFile file;
  // ".<asset>.<random>.download", removed if the process is interrupted
  // before the file is installed (and by the start-up cleanup if killed).
  auto path =
      platform::OpenTemporaryBeside(platform::JoinPath(dir, asset), platform::TemporaryKind::Download, 0600, &file);
  if (!path) return path.error();

  // One pass: every byte written to the file goes into the digest too.
  base::Sha256 digest;
  base::Status copyErr;
  int64_t received = 0;
  std::string buf(kCopyChunk, '\0');
  while (true) {
    auto n = (*resp)->Read(buf.data(), buf.size());
    if (!n) {
      copyErr = n.error();
      break;
    }
    if (*n == 0) break;
    received += static_cast<int64_t>(*n);
    if (received > limit) {
      copyErr = tooLarge();
      break;
    }
    if ((copyErr = file.Write(buf.data(), *n))) break;
    digest.Update(buf.data(), *n);
  }
  base::Status closeErr = file.Close();
  progress.Finish();
  if (copyErr || closeErr) {
    (void)platform::RemoveFile(*path);
    if (received > limit) return *copyErr;
    return base::Error::Wrap("download " + asset, copyErr ? *copyErr : *closeErr);
  }

  auto got = digest.HexDigest();
  if (!got) {
    (void)platform::RemoveFile(*path);
    return got.error();
  }
  if (*got != want) {
    (void)platform::RemoveFile(*path);
    return base::Error(
        base::Sprintf("checksum mismatch for %s (got %s, SHA256SUMS says %s): download corrupted or tampered with, "
                      "nothing installed",
                      asset, *got, want));
  }
  if (auto err = platform::Chmod(*path, 0755)) {
    (void)platform::RemoveFile(*path);
    return *err;
  }
  return *path;
}

base::Status replaceFile(const std::string& verified, const std::string& target) {
  // Complete and verified: from here on an interrupt must not remove it,
  // or the target could be left moved aside with nothing in its place.
  platform::EndTemporary(verified);
  const std::string old = target + ".old";
  (void)platform::RemoveFile(old);
  if (platform::PathExists(target)) {
    // Moved aside, not deleted: the target may be the running program. When
    // that fails the verified file goes too: nothing would ever pick it up,
    // and every retry would leave another copy behind.
    if (auto err = platform::RenameOver(target, old)) {
      (void)platform::RemoveFile(verified);
      return err;
    }
  }
  if (auto err = platform::RenameOver(verified, target)) {
    (void)platform::RemoveFile(verified);
    return err;
  }
  return base::OK;
}

std::string DisplayedDownloadBase() { return http::RedactURL(DownloadBase()); }

void CleanupOldBinaries() {
  auto exe = platform::ExecutablePath();
  if (!exe) return;
  const std::string dir = platform::DirName(*exe);
  (void)platform::RemoveFile(platform::JoinPath(dir, CLIFileName() + ".old"));
  (void)platform::RemoveFile(platform::JoinPath(dir, TunnelFileName() + ".old"));
  // What killed runs left of their temporaries (a download cut short,
  // beside the program or anywhere else), as the ledger records them.
  platform::SweepLedger();
}

}  // namespace tw::cmd
