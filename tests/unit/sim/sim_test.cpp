// The stand-in's token store: what it accepts as a bearer token, how refresh
// tokens rotate, and API-key exchange; and the cleaning of pod paths.
#ifdef TW_SIM_UNIT

#include <gtest/gtest.h>

#include "base/text.h"
#include "server/podfs.h"
#include "server/tokens.h"

namespace tw::sim {
namespace {

// Drives a TokenStore through the life of a session: StartSession hands out an access and a
// refresh token, Verify reads the first, Refresh trades the second, and Revoke ends both. Each
// test builds its own store and calls Init before anything else, so no sessions or keys carry over
// between tests. This one identity serves every session and key, and CleanPodPath is checked
// apart, from plain strings.
const Identity kDemo{"VM-1", "demo@tarnwick.test", "Demo", {"developer"}};

TEST(SimTokens, VerifyAcceptsOnlyLiveTokensSignedThisRun) {
  TokenStore store(900);
  ASSERT_FALSE(store.Init());
  TokenStore other(900);
  ASSERT_FALSE(other.Init());
  TokenStore expiring(0);  // tokens expire the moment they are made
  ASSERT_FALSE(expiring.Init());

  auto good = store.StartSession(kDemo);
  ASSERT_TRUE(good);
  auto foreign = other.StartSession(kDemo);
  auto stale = expiring.StartSession(kDemo);
  auto revoked = store.StartSession(kDemo);
  ASSERT_TRUE(foreign && stale && revoked);
  // Revoke takes a refresh or an access token, the other left empty. The session behind `good` has
  // the same identity and must outlive this.
  EXPECT_TRUE(store.Revoke(revoked->refresh, ""));

  // The same signature over someone else's claims.
  auto parts = base::Split(good->access, ".");
  // Header and signature come from the good token and only the claims differ; the far-off exp
  // keeps expiry from being the reason for refusal.
  std::string forged =
      parts[0] + "." + Base64UrlEncode(R"({"sub":"VM-2","velmora_id":"VM-2","exp":9999999999})") + "." + parts[2];

  // An empty error means the token must pass. The expired token goes to the store that signed it,
  // so its signature holds and only its age counts.
  struct Case {
    std::string name, token, error;
    TokenStore* by;
  } cases[] = {
      {"good", good->access, "", &store},
      {"other run's key", foreign->access, "access token signature is not valid", &store},
      {"forged claims", forged, "access token signature is not valid", &store},
      {"expired", stale->access, "access token has expired", &expiring},
      {"revoked session", revoked->access, "session has been revoked", &store},
      {"two parts", "a.b", "malformed access token", &store},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto who = c.by->Verify(c.token);
    if (c.error.empty()) {
      ASSERT_TRUE(who) << who.error().message();
      EXPECT_EQ(who->velmora_id, "VM-1");
    } else {
      ASSERT_FALSE(who);
      EXPECT_EQ(who.error().message(), c.error);
    }
  }
}

TEST(SimTokens, RefreshRotatesAndSpendsTheOldToken) {
  TokenStore store(900);
  ASSERT_FALSE(store.Init());
  auto first = store.StartSession(kDemo);
  ASSERT_TRUE(first);

  RefreshResult renewed = store.Refresh(first->refresh);
  ASSERT_EQ(renewed.outcome, RefreshOutcome::Renewed);
  EXPECT_NE(renewed.tokens.refresh, first->refresh);
  EXPECT_TRUE(store.Verify(renewed.tokens.access));
  // The spent token again, at once: another client won the race.
  EXPECT_EQ(store.Refresh(first->refresh).outcome, RefreshOutcome::Conflict);
  EXPECT_EQ(store.Refresh("rt_unknown").outcome, RefreshOutcome::Rejected);

  // Logout through the access token ends the whole session.
  EXPECT_TRUE(store.Revoke("", renewed.tokens.access));
  EXPECT_EQ(store.Refresh(renewed.tokens.refresh).outcome, RefreshOutcome::Rejected);
  // True means a session was ended, so a second logout with the same token reports false.
  EXPECT_FALSE(store.Revoke("", renewed.tokens.access));
}

TEST(SimTokens, APIKeysExchangeForAccessTokensOnly) {
  TokenStore store(900);
  ASSERT_FALSE(store.Init());
  // True is a failure here, as with Init: a key lacking the twk_ prefix is refused.
  EXPECT_TRUE(store.AddAPIKey("key_without_prefix", kDemo));
  auto key = store.CreateAPIKey(kDemo);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->rfind("twk_", 0), 0u);

  // Two layers: the outer result tells whether the exchange ran, the inner one whether the key is
  // known.
  auto unknown = store.ExchangeAPIKey("twk_nobody");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  auto pair = store.ExchangeAPIKey(*key);
  ASSERT_TRUE(pair && pair->has_value());
  EXPECT_TRUE((*pair)->refresh.empty());
  EXPECT_TRUE(store.Verify((*pair)->access));
}

// Surplus ".." steps are dropped: in "/app/../../.." the first cancels app and the other two have
// nothing left to climb.
TEST(SimPodPaths, CleaningNeverClimbsAboveThePodRoot) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/", ""},
      {"", ""},
      {"/app/server.js", "app/server.js"},
      {"app//./x/", "app/x"},
      {"/../../etc", "etc"},
      {"/app/../../..", ""},
      {"a/b/../c", "a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPodPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::sim

#endif  // TW_SIM_UNIT
