// Token issuing and checking for the stand-in.
#include "tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/random.h"
#include "base/text.h"

namespace tw::sim {

namespace {

// Issues and checks the credentials of sessions. StartSession and ExchangeAPIKey create a session
// and hand it to issue, which signs an access token and, for the former, stores a refresh token;
// Refresh later trades that token for a new pair. Verify accepts an access token only if
// signature, expiry and session all hold, so Revoke takes effect at once by marking the session.
// One mutex guards the three maps, while the signing key is read without it, so Init must finish
// before other threads use the store.
constexpr int64_t kRefreshLifetime = 30 * 24 * 3600;
// A spent refresh token presented again within this many seconds is taken for
// two clients renewing at the same moment rather than for a replay.
constexpr int64_t kRaceWindow = 10;
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns the raw digest, 32 bytes that may include zeros, so the string is built with an explicit
// length.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

// Turns three bytes into four characters and writes no "=" padding, as JWT requires. "Man" becomes
// "TWFu", "Ma" becomes "TWE" and "M" becomes "TQ".
std::string Base64UrlEncode(const std::string& in) {
  std::string out;
  size_t i = 0;
  // Goes through unsigned char because a plain char may be signed, and a byte above 127 would then
  // spill ones into its neighbours when shifted.
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = byte(i) << 16;
    for (int s : {18, 12}) out += kAlphabet[(v >> s) & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    for (int s : {18, 12, 6}) out += kAlphabet[(v >> s) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(const std::string& in) {
  // One character left over holds 6 bits, too few for a byte, so no valid input has this length.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the input has to
    // be ruled out first. Padding is refused like any other foreign character.
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    if (p == nullptr) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    // Emits a byte as soon as 8 bits are waiting. For "TWE", the count reaches 12 after "W" and
    // gives "M" with 4 bits left, then 10 after "E" and gives "a"; the last 2 bits are dropped.
    // Old bits shifted out of `acc` no longer matter.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

base::Status TokenStore::Init() {
  auto key = base::RandomBytes(32);
  if (!key) return key.error();
  key_ = *key;
  return base::OK;
}

base::Result<std::string> TokenStore::sign(const Identity& who, const std::string& sid) const {
  // The random ID makes two tokens differ even when they are signed for one session within the
  // same second.
  auto jti = base::RandomHex(8);
  if (!jti) return jti.error();
  const int64_t now = nowSeconds();
  base::OrderedJson claims = {
      {"sub", who.velmora_id},
      {"velmora_id", who.velmora_id},
      {"email", who.email},
      {"name", who.name},
      {"roles", who.roles},
      {"sid", sid},
      {"iat", now},
      {"exp", now + ttl_},
      {"jti", *jti},
  };
  const std::string signing_input =
      Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(base::DumpJson(claims));
  return signing_input + "." + Base64UrlEncode(hmac(key_, signing_input));
}

// Needs `mu_` held and `sid` already in `sessions_`, since at() throws for an unknown one.
base::Result<TokenPair> TokenStore::issue(const std::string& sid, bool with_refresh) {
  TokenPair pair;
  auto access = sign(sessions_.at(sid).who, sid);
  if (!access) return access.error();
  pair.access = *access;
  if (with_refresh) {
    auto rt = base::RandomAlphanumeric(40);
    if (!rt) return rt.error();
    pair.refresh = "rt_" + *rt;
    refresh_[pair.refresh] = RefreshEntry{sid, 0, "", nowSeconds() + kRefreshLifetime};
  }
  return pair;
}

base::Result<TokenPair> TokenStore::StartSession(const Identity& who) {
  auto sid = base::RandomHex(12);
  if (!sid) return sid.error();
  std::lock_guard lock(mu_);
  sessions_[*sid] = Session{who, false};
  return issue(*sid, true);
}

RefreshResult TokenStore::Refresh(const std::string& refresh_token) {
  std::lock_guard lock(mu_);
  RefreshResult r;
  auto it = refresh_.find(refresh_token);
  if (it == refresh_.end() || nowSeconds() > it->second.expires_at) {
    r.message = "refresh token is invalid or expired";
    return r;
  }
  auto sit = sessions_.find(it->second.session);
  if (sit == sessions_.end() || sit->second.revoked) {
    r.message = "session has been revoked";
    return r;
  }
  // A token spent at second 1000 gives Conflict up to 1010 and Rejected from 1011 on. The early
  // returns that set only a message rely on Rejected being the default outcome.
  if (it->second.spent_at != 0) {
    if (nowSeconds() - it->second.spent_at <= kRaceWindow) {
      r.outcome = RefreshOutcome::Conflict;
      r.message = "refresh token was just renewed by another client";
    } else {
      r.message = "refresh token has already been used";
    }
    return r;
  }
  auto pair = issue(it->second.session, true);
  if (!pair) {
    r.message = pair.error().message();
    return r;
  }
  // Marked as spent only after the new pair exists, so a failure in issue leaves the old token
  // usable. `it` is still valid although issue added an entry, because inserting into a std::map
  // does not disturb iterators.
  it->second.spent_at = nowSeconds();
  it->second.successor = pair->refresh;
  r.outcome = RefreshOutcome::Renewed;
  r.tokens = *pair;
  return r;
}

base::Result<std::optional<TokenPair>> TokenStore::ExchangeAPIKey(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = api_keys_.find(key);
  // An unknown key is a successful result holding nothing; the error path is kept for failures
  // such as missing random bytes.
  if (it == api_keys_.end()) return std::optional<TokenPair>{};
  auto sid = base::RandomHex(12);
  if (!sid) return sid.error();
  sessions_[*sid] = Session{it->second, false};
  auto pair = issue(*sid, false);
  if (!pair) return pair.error();
  return std::optional<TokenPair>(*pair);
}

base::Result<std::string> TokenStore::CreateAPIKey(const Identity& who) {
  auto body = base::RandomAlphanumeric(32);
  if (!body) return body.error();
  std::string key = "twk_" + *body;
  std::lock_guard lock(mu_);
  api_keys_[key] = who;
  return key;
}

base::Status TokenStore::AddAPIKey(const std::string& key, const Identity& who) {
  // The 12 is the four characters of the prefix plus eight more. Adding a key that is already
  // known binds it to the new identity.
  if (!base::HasPrefix(key, "twk_") || key.size() < 12) {
    return base::Error("an API key must start with twk_ and hold at least 8 more characters");
  }
  std::lock_guard lock(mu_);
  api_keys_[key] = who;
  return base::OK;
}

// Ends at most one session. The refresh token is looked up first, and the access token counts only
// if that gave no session. A session already revoked returns false.
bool TokenStore::Revoke(const std::string& refresh_token, const std::string& access_token) {
  std::string sid;
  if (!refresh_token.empty()) {
    // Locked in a scope of its own, because `mu_` is taken again below and a std::mutex must not
    // be locked twice by one thread.
    std::lock_guard lock(mu_);
    auto it = refresh_.find(refresh_token);
    if (it != refresh_.end()) sid = it->second.session;
  }
  if (sid.empty() && !access_token.empty()) {
    // Only a correctly signed token may end a session; its expiry does not
    // matter for that.
    auto claims = signedClaims(access_token);
    if (claims) sid = base::JsonString(*claims, "sid");
  }
  std::lock_guard lock(mu_);
  auto sit = sessions_.find(sid);
  if (sit == sessions_.end() || sit->second.revoked) return false;
  sit->second.revoked = true;
  return true;
}

base::Result<base::Json> TokenStore::signedClaims(const std::string& token) const {
  auto parts = base::Split(token, ".");
  if (parts.size() != 3) return base::Error("malformed access token");
  const std::string expected = Base64UrlEncode(hmac(key_, parts[0] + "." + parts[1]));
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides; its running time does not depend on where they differ. The payload is decoded only
  // after this check.
  if (expected.size() != parts[2].size() || CRYPTO_memcmp(expected.data(), parts[2].data(), expected.size()) != 0) {
    return base::Error("access token signature is not valid");
  }
  auto payload = Base64UrlDecode(parts[1]);
  if (!payload) return base::Error("malformed access token");
  auto claims = base::ParseJson(*payload);
  if (!claims || !claims->is_object()) return base::Error("malformed access token");
  return *claims;
}

base::Result<Identity> TokenStore::Verify(const std::string& access_token) const {
  auto claims = signedClaims(access_token);
  if (!claims) return claims.error();
  // The expiry second itself no longer counts: with a lifetime of 900, a token issued at 1000 is
  // accepted up to 1899.
  if (base::JsonInt(*claims, "exp") <= nowSeconds()) return base::Error("access token has expired");
  std::lock_guard lock(mu_);
  auto sit = sessions_.find(base::JsonString(*claims, "sid"));
  if (sit == sessions_.end() || sit->second.revoked) return base::Error("session has been revoked");
  // Comes from the stored session, not from the claims in the token.
  return sit->second.who;
}

}  // namespace tw::sim
