// Token lifecycle: expiry reading, renewal under the cross-process refresh
// lock, API-key exchange, and the headers every platform request carries.
#include "cmd/shared/auth_refresh.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "endpoints.h"
#include "http/policy.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

using namespace std::chrono_literals;

constexpr auto kRenewThreshold = 60s;
constexpr auto kAuthTimeout = 15s;
constexpr size_t kAuthReplyLimit = 1 << 20;
constexpr auto kLockWait = 15s;
// Pause between attempts to create the lock file while another process holds it.
constexpr auto kLockPoll = 100ms;
// Age of the lock file's modification time after which it is removed whoever wrote it. It is twice
// kAuthTimeout, the time given to the request made under the lock.
constexpr auto kLockStale = 30s;

// Strict base64url without padding; false on any other character.
bool decodeBase64URL(const std::string& in, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Each character carries 6 bits, so a single one left over after groups of four can't complete a
  // byte.
  if (in.size() % 4 == 1) return false;
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) return false;
    // At most 12 pending bits matter here; older ones shift out of the unsigned accumulator
    // harmlessly. "TWE" gives 19, 22, 4: after two characters 12 bits hold 1238, and 1238 >> 4 is
    // 77 ('M'); after the third, 10 bits are pending and the low byte of 79236 >> 2 is 97 ('a').
    // The last 2 bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Whether a token's expiry lies more than the renewal threshold ahead.
bool freshEnough(const std::string& token) {
  int64_t exp = tokenExpiry(token);
  // Zero stands for "no readable expiry", so such a token never counts as fresh.
  if (exp == 0) return false;
  auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(exp));
  // With 90 s left the token is fresh; with exactly 60 s left it is due.
  return expiry - std::chrono::system_clock::now() > kRenewThreshold;
}

// Renews with the refresh token while holding the lock, so processes sharing one session file take
// turns. The file is read again once the lock is held, because the pair in `cfg` may have been
// replaced during the wait. Success is reported only after the new pair is saved, or when a pair
// saved by another process is adopted.
base::Status refreshWithLock(config::Config* cfg) {
  auto release = acquireRefreshLock();
  if (!release) return release.error();
  // Releases the lock on every return below, thus after cfg->Save(): the next holder then finds
  // the new pair in the file.
  struct Unlock {
    std::function<void()> fn;
    ~Unlock() { fn(); }
  } unlock{*release};

  if (auto saved = loadSavedTokens();
      saved && !saved->RefreshToken.empty() && saved->RefreshToken != cfg->RefreshToken) {
    // Another process renewed while we waited: adopt its pair.
    cfg->AccessToken = saved->AccessToken;
    cfg->RefreshToken = saved->RefreshToken;
    // If the adopted access token is itself due, control falls through and the request below uses
    // the adopted refresh token, not the superseded one.
    if (freshEnough(cfg->AccessToken)) return base::OK;
  }

  auto base = AuthBase(cfg);
  if (!base) return base::Error::Wrap("token refresh failed", base.error());
  auto reply = postRefresh(*base, cfg->RefreshToken);
  if (!reply) return base::Error::Wrap("token refresh failed", reply.error());
  const int status = reply->status;
  if (status == 200 && !reply->access_token.empty()) {
    cfg->AccessToken = reply->access_token;
    // A reply without a refresh token leaves the current one in use.
    if (!reply->refresh_token.empty()) cfg->RefreshToken = reply->refresh_token;
    // A failed save is an error even though `cfg` already holds the new tokens, since other
    // processes and later runs read them from the file.
    if (auto err = cfg->Save()) {
      return base::Error::Wrap("refreshed token but failed to save config", *err);
    }
    return base::OK;
  }
  // The server refused the refresh token itself. Both tokens are cleared and saved, so later
  // commands don't send it again; the result is SessionExpired even if that save fails.
  if (status == 401 || status == 403) {
    cfg->AccessToken.clear();
    cfg->RefreshToken.clear();
    (void)cfg->Save();
    return SessionExpiredError();
  }
  // On a conflict the session file is read once more: a different refresh token there means
  // another renewal has won, and its pair is adopted without a freshness check. With the same
  // token still in the file, the caller is asked to retry.
  if (status == 409) {
    if (auto saved = loadSavedTokens(); saved && saved->RefreshToken != cfg->RefreshToken) {
      cfg->AccessToken = saved->AccessToken;
      cfg->RefreshToken = saved->RefreshToken;
      return base::OK;
    }
    return base::Error("token refresh conflict; please retry");
  }
  return base::Error(base::Sprintf("token refresh failed: HTTP %d", status));
}

}  // namespace

base::Error SessionExpiredError() {
  return base::Error("session expired or revoked. Run 'tw login' to authenticate again",
                     base::ErrorKind::SessionExpired);
}

int64_t tokenExpiry(const std::string& token) {
  auto parts = base::Split(token, ".");
  // A JWT has three parts, header, payload and signature; only the payload is read. The signature
  // is not verified here, so the result serves for timing a renewal, not as proof of anything.
  if (parts.size() != 3) return 0;
  std::string payload;
  if (!decodeBase64URL(parts[1], &payload)) return 0;
  auto claims = base::ParseJson(payload);
  if (!claims) return 0;
  if (claims->is_null()) return 0;
  if (!claims->is_object()) return 0;
  const base::Json& exp = base::JsonMember(*claims, "exp");
  if (exp.is_null()) return 0;
  if (!exp.is_number()) return 0;
  double v = exp.get<double>();
  // Converting a double outside the int64_t range is undefined behaviour. The bound lies just
  // under the maximum of about 9.223e18, and NaN and infinities are turned away as well.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<int64_t>(v);  // truncated toward zero
}

std::optional<base::Json> TokenClaims(const std::string& token) {
  auto parts = base::Split(token, ".");
  if (parts.size() != 3) return std::nullopt;
  std::string payload;
  if (!decodeBase64URL(parts[1], &payload)) return std::nullopt;
  auto claims = base::ParseJson(payload);
  if (!claims || !claims->is_object()) return std::nullopt;
  // Moves the parsed object out of the result instead of copying it.
  return std::move(*claims);
}

void EnsureFreshToken(config::Config* cfg) {
  if (cfg == nullptr || (cfg->RefreshToken.empty() && cfg->APIKey.empty())) return;
  // An API key with no access token yet has no expiry to look at, so it goes straight to the
  // exchange.
  const bool keyWithoutToken = !cfg->APIKey.empty() && cfg->AccessToken.empty();
  // A token whose expiry can't be read is left alone here; if the server refuses it, RenewalOn401
  // handles the renewal. Without this test freshEnough would report it as due on every request.
  if (!keyWithoutToken && (tokenExpiry(cfg->AccessToken) == 0 || freshEnough(cfg->AccessToken))) {
    return;
  }
  (void)RefreshAccessToken(cfg);  // a failure shows up as a 401 later
}

base::Result<bool> RenewalOn401::Renewed(int status) {
  if (status != 401 || used_ || cfg_ == nullptr || (cfg_->RefreshToken.empty() && cfg_->APIKey.empty())) {
    return false;
  }
  // Set before the attempt, so a failed renewal also uses up the single try and a caller's retry
  // loop can't renew endlessly.
  used_ = true;
  if (auto err = RefreshAccessToken(cfg_)) return *err;
  return true;
}

base::Status RefreshAccessToken(config::Config* cfg) {
  if (cfg == nullptr) return SessionExpiredError();
  // The API key takes precedence when the record holds a refresh token too, and its exchange does
  // not take the refresh lock.
  if (!cfg->APIKey.empty()) return exchangeAPIKey(cfg);
  if (cfg->RefreshToken.empty()) return SessionExpiredError();
  return refreshWithLock(cfg);
}

base::Status exchangeAPIKey(config::Config* cfg) {
  auto base = AuthBase(cfg);
  if (!base) return base::Error::Wrap("API key exchange failed", base.error());
  auto reply = postAuthJSON(*base, "/v1/auth/token", {{"api_key", cfg->APIKey}});
  if (!reply) return base::Error::Wrap("API key exchange failed", reply.error());
  if (reply->status == 200 && !reply->access_token.empty()) {
    // The key stays in the record, so the outcome of the save is ignored: the token works for this
    // run, and a later one can exchange the key again.
    cfg->AccessToken = reply->access_token;
    (void)cfg->Save();
    return base::OK;
  }
  if (reply->status == 400 || reply->status == 401) {
    return base::Error("Tarnwick API key is invalid, expired or revoked. Create a new one or run 'tw login'");
  }
  return base::Error(base::Sprintf("API key exchange failed: HTTP %d", reply->status));
}

// Any HTTP status counts as a reply and is returned for the caller to judge; only a failed send is
// an error. A body that isn't JSON leaves both tokens empty, which is why callers test for a
// non-empty access token besides status 200.
base::Result<AuthReply> postAuthJSON(const std::string& auth_base, const std::string& path,
                                     const std::map<std::string, std::string>& members) {
  base::Json body = base::Json::object();
  for (const auto& [k, v] : members) body[k] = v;
  std::string base = auth_base.empty() ? std::string(kDefaultAuthURL) : auth_base;
  // Paths passed in begin with "/", so trailing slashes are cut to avoid a double one.
  base = base::TrimRightChars(base, "/");

  http::Request req;
  req.method = "POST";
  req.url = base + path;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("User-Agent", cliUserAgent());
  req.body = base::DumpJson(body);
  auto res = http::HttpClient(kAuthTimeout).Send(std::move(req));
  if (!res) return res.error();

  // At most 1 MiB; what arrived before a read failure is still decoded.
  const std::string data = (*res)->ReadPrefix(kAuthReplyLimit);
  AuthReply reply;
  reply.status = (*res)->status();
  (*res)->Close();
  if (auto parsed = base::ParseJson(data)) {
    const base::Json& d = base::JsonMember(*parsed, "data");
    reply.access_token = base::JsonString(d, "access_token");
    // The access token is accepted under either member name, with "access_token" preferred.
    if (reply.access_token.empty()) reply.access_token = base::JsonString(d, "token");
    reply.refresh_token = base::JsonString(d, "refresh_token");
  }
  return reply;
}

base::Result<AuthReply> postRefresh(const std::string& auth_base, const std::string& refresh_token) {
  return postAuthJSON(auth_base, "/v1/auth/refresh", {{"refresh_token", refresh_token}});
}

std::optional<config::Config> loadSavedTokens() {
  auto path = config::GetConfigPath();
  if (!path) return std::nullopt;
  auto content = platform::ReadFileLimited(*path, 16 << 20);
  if (!content) return std::nullopt;
  config::Config cfg;
  if (!config::DecodeConfig(*content, &cfg)) return std::nullopt;
  return cfg;
}

namespace {

// What a lock file records: its holder's process ID, then its host.
std::string lockOwner() {
  // Without a host name the second line is empty, which LockHolderIsDead never matches; such a
  // lock is left to the age limit.
  auto host = platform::HostName();
  return std::to_string(platform::ProcessID()) + "\n" + (host ? *host : std::string()) + "\n";
}

}  // namespace

bool LockHolderIsDead(const std::string& content) {
  auto lines = base::Split(content, "\n");
  long long pid = 0;
  // A lock file just created but not yet written has no process ID to parse, so its holder is not
  // taken for dead.
  if (lines.size() < 2 || !base::ParseInt64(lines[0], &pid) || pid <= 0) return false;
  auto host = platform::HostName();
  // Process IDs mean something only on their own host. When the settings directory is shared
  // between machines, another host's lock must not be judged by the local process table.
  if (!host || host->empty() || lines[1] != *host) return false;
  return pid != platform::ProcessID() && !platform::ProcessAlive(pid);
}

namespace {

// Removes a lock left by a process of this host that died holding it. The
// file is first moved aside, so that a lock another process has just taken
// in its place is never the one removed: that one is put back.
void takeOverDeadLock(const std::string& path) {
  auto content = platform::ReadFileLimited(path, 4096);
  if (!content || !LockHolderIsDead(*content)) return;
  // The process ID in the name keeps two processes that take over at the same time from using the
  // same aside file.
  const std::string aside = path + "." + std::to_string(platform::ProcessID()) + ".dead";
  if (platform::RenameOver(path, aside)) return;  // gone already, or taken over by another
  auto moved = platform::ReadFileLimited(aside, 4096);
  // Another holder's lock goes back, unless a third process has taken the
  // name meanwhile.
  if (!moved || *moved != *content) (void)platform::RenameNoReplace(aside, path);
  (void)platform::RemoveFile(aside);
}

}  // namespace

// Loops until exclusive creation of the file succeeds, which is what grants the lock. On each
// failure it first tries to clear a dead holder's lock, then a stale one, and otherwise sleeps and
// tries again until the deadline. The caller must invoke the returned function once to release the
// lock.
base::Result<std::function<void()>> acquireRefreshLock() {
  auto dir = config::GetConfigDir();
  if (!dir) return dir.error();
  const std::string path = platform::JoinPath(*dir, "refresh.lock");
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (true) {
    platform::OutputFile f;
    // The returned status is true on error, so the negation means the file was created; exclusive
    // mode makes creation fail if it exists, letting one process win.
    if (!f.Open(path, 0600, /*exclusive=*/true)) {
      const std::string owner = lockOwner();
      (void)f.Write(owner.data(), owner.size());
      (void)f.Close();
      return std::function<void()>([path] { (void)platform::RemoveFile(path); });
    }
    takeOverDeadLock(path);
    auto info = platform::Lstat(path);
    // The lock vanished between the failed open and this check, by release or takeover, so
    // creation is tried again without sleeping.
    if (!info && info.error().Is(base::ErrorKind::NotFound)) continue;
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info ? info->mtimeSec : 0));
    // A lock already 20 s old on arrival is removed after about 10 s more, within the 15 s wait.
    if (info && std::chrono::system_clock::now() - written > kLockStale) {
      (void)platform::RemoveFile(path);  // left by a process that died holding it
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Error("timed out waiting for token refresh lock " + path);
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void setAuthHeaders(config::Config* cfg, http::Request& request) {
  if (cfg == nullptr) return;
  // Must come before the token is read, since it may replace cfg->AccessToken. A failed renewal
  // doesn't stop the request.
  EnsureFreshToken(cfg);
  if (!cfg->AccessToken.empty() && !base::HasPrefix(cfg->AccessToken, kAPIKeyPrefix)) {
    request.headers.Set("Authorization", "Bearer " + cfg->AccessToken);
  }
  // An X-Velmora-ID the caller has already set is kept.
  if (!cfg->VelmoraID.empty() && request.headers.Get("X-Velmora-ID").empty()) {
    request.headers.Set("X-Velmora-ID", cfg->VelmoraID);
  }
}

std::string cliUserAgent() {
  auto host = platform::HostName();
  return "tw-cli (" + (host ? *host : std::string()) + ")";
}

std::string deviceName() {
  auto host = platform::HostName();
  if (!host || host->empty()) return "tw-cli";
  return "tw-cli on " + *host;
}

// `source` serves only the scheme check, to tell the user which setting holds the bad address. It
// names the variable when its trimmed value equals the record's, and the session file when they
// differ.
base::Result<std::string> AuthBase(const config::Config* cfg) {
  std::string base = cfg != nullptr ? base::TrimRightChars(cfg->LoginURL, "/") : std::string();
  std::string source = "TW_AUTH_URL";
  if (base.empty()) {
    base = base::TrimRightChars(kDefaultAuthURL, "/");
    source = "the built-in default";
  } else if (base::TrimRightChars(base::Trim(platform::GetEnvOr("TW_AUTH_URL")), "/") != base) {
    source = "the session file";
  }
  if (auto err = http::CheckBaseURLScheme(base, source)) return *err;
  return base;
}

void ApplyIdentityReply(config::Config* cfg, const base::Json& reply) {
  const base::Json& data = base::JsonMember(reply, "data");
  // One object supplies all the fields; values from "data" and the top level are never mixed.
  const base::Json& src = base::JsonString(data, "velmora_id").empty() ? reply : data;
  const std::string id = base::JsonString(src, "velmora_id");
  const std::string email = base::JsonString(src, "email");
  const std::string name = base::JsonString(src, "name");
  std::vector<std::string> roles = base::JsonStringList(src, "roles");
  if (!id.empty()) {
    // The ID is kept in two places, which must agree: setAuthHeaders sends the top-level one.
    cfg->VelmoraID = id;
    cfg->User.VelmoraID = id;
  }
  if (!email.empty()) cfg->User.Email = email;
  if (!name.empty()) cfg->User.Name = name;
  if (!roles.empty()) cfg->User.Roles = std::move(roles);
}

}  // namespace tw::cmd
