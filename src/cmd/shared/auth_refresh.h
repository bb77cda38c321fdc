// Token lifecycle and request authentication: access-token expiry, renewal
// under the cross-process refresh lock, API-key exchange, and the headers
// that every request to the platform carries.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "config/config.h"
#include "http/http.h"

namespace tw::cmd {

// --- Interface ---

// API keys start with this; they are never sent as a bearer token.
inline constexpr const char* kAPIKeyPrefix = "twk_";

// The one error that says the session cannot be renewed: compare with
// err.Is(base::ErrorKind::SessionExpired).
base::Error SessionExpiredError();

// Expiry of a JWT (seconds since the epoch), or 0 when it has none readable.
int64_t tokenExpiry(const std::string& token);
// The payload of a JWT (three dot-separated parts, the middle one strict
// base64url without padding) when it is a JSON object; nullopt otherwise.
std::optional<base::Json> TokenClaims(const std::string& token);
// Renews the access token when it expires within 60 s; failures are dropped.
void EnsureFreshToken(config::Config* cfg);
// Renews now (refresh token under the lock, or API-key exchange).
base::Status RefreshAccessToken(config::Config* cfg);
// Trades the record's API key for a new access token and saves the record.
base::Status exchangeAPIKey(config::Config* cfg);

// The renewal a refused token gets, once per command call (the failover
// executor, the job poll and the sign-in check each hold one): the first
// 401 answering the session's own token renews it, when the session can be
// renewed (a refresh token or an API key); any later 401 is the answer.
class RenewalOn401 {
 public:
  explicit RenewalOn401(config::Config* cfg) : cfg_(cfg) {}
  // Whether a reply of `status` has just renewed the token, so that the
  // request goes again with it; the renewal's own failure is returned.
  base::Result<bool> Renewed(int status);

 private:
  config::Config* cfg_;
  bool used_ = false;
};

struct AuthReply {
  std::string access_token;
  std::string refresh_token;
  int status = 0;
};
// POSTs a JSON object of string members to the auth server (15 s); an error
// only when no reply was received.
base::Result<AuthReply> postAuthJSON(const std::string& auth_base, const std::string& path,
                                     const std::map<std::string, std::string>& members);
base::Result<AuthReply> postRefresh(const std::string& auth_base, const std::string& refresh_token);

// The session file alone, without environment values; nullopt when it cannot
// be located, read or decoded.
std::optional<config::Config> loadSavedTokens();
// Takes refresh.lock in the settings directory; returns its release. The
// lock records its holder ("<pid>\n<host>\n"); one whose holder died on this
// host is taken over at once, any other after 30 s without change.
base::Result<std::function<void()>> acquireRefreshLock();
// Whether a lock file's content names a process of this host that no longer
// runs.
bool LockHolderIsDead(const std::string& content);

// Adds the session's authentication headers (renewing a token that is due
// first). `cfg` may be null.
void setAuthHeaders(config::Config* cfg, http::Request& request);
// "tw-cli (<host name>)"
std::string cliUserAgent();
// "tw-cli on <host name>", or "tw-cli"
std::string deviceName();
// Merges the reply of /v1/auth/me into the record: the "data" set when its
// velmora_id is non-empty, otherwise the top-level set; empty values are skipped.
void ApplyIdentityReply(config::Config* cfg, const base::Json& reply);

// The auth server base: the record's LoginURL without trailing "/", or the
// build's default when it is empty; an error when it names another scheme
// than http(s).
base::Result<std::string> AuthBase(const config::Config* cfg);

}  // namespace tw::cmd
