// Token issuing and checking for the stand-in: HMAC-SHA256 signed JWT access
// tokens (a fresh key per run), rotating refresh tokens, twk_ API keys and
// the sessions they belong to.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tw::sim {

// --- Interface ---

struct Identity {
  std::string velmora_id;
  std::string email;
  std::string name;
  std::vector<std::string> roles;
};

std::string Base64UrlEncode(const std::string& in);
std::optional<std::string> Base64UrlDecode(const std::string& in);

struct TokenPair {
  std::string access;
  std::string refresh;  // empty for API-key sessions
};

enum class RefreshOutcome { Renewed, Conflict, Rejected };

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::Rejected;
  TokenPair tokens;
  std::string message;
};

class TokenStore {
 public:
  // `ttl_seconds`: lifetime of access tokens.
  explicit TokenStore(int64_t ttl_seconds) : ttl_(ttl_seconds) {}
  // Draws this run's signing key; nothing is issued or accepted before.
  base::Status Init();

  // A new session with an access token and a refresh token.
  base::Result<TokenPair> StartSession(const Identity& who);
  // Trades a refresh token for a new pair. The old refresh token is spent: a
  // second use within a few seconds is a race between two clients (Conflict,
  // so the loser can adopt the winner's tokens); later it is Rejected.
  RefreshResult Refresh(const std::string& refresh_token);
  // A new access token for an API key; nullopt when the key is unknown.
  base::Result<std::optional<TokenPair>> ExchangeAPIKey(const std::string& key);
  base::Result<std::string> CreateAPIKey(const Identity& who);
  // Registers a key chosen by the operator (it must start with "twk_").
  base::Status AddAPIKey(const std::string& key, const Identity& who);
  // Ends the sessions the tokens belong to; unknown tokens are ignored.
  // Returns whether a session was ended.
  bool Revoke(const std::string& refresh_token, const std::string& access_token);
  // The identity of a valid access token: signature, expiry and session.
  // On failure the reason, for the 401 message.
  base::Result<Identity> Verify(const std::string& access_token) const;

 private:
  struct Session {
    Identity who;
    bool revoked = false;
  };
  struct RefreshEntry {
    std::string session;
    int64_t spent_at = 0;   // 0 while it is the session's current token
    std::string successor;  // the token that replaced it
    int64_t expires_at = 0;
  };

  base::Result<std::string> sign(const Identity& who, const std::string& sid) const;
  base::Result<TokenPair> issue(const std::string& sid, bool with_refresh);
  // The payload of a token carrying this run's signature, expired or not.
  base::Result<base::Json> signedClaims(const std::string& token) const;

  std::string key_;
  int64_t ttl_;
  mutable std::mutex mu_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, RefreshEntry> refresh_;
  std::map<std::string, Identity> api_keys_;
};

}  // namespace tw::sim
