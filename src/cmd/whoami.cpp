// The whoami command: a summary of the session file, and with --check the
// auth server's word on whom the session belongs to.
#include "cmd/whoami.h"

#include <chrono>
#include <iostream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/words.h"
#include "http/http.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// Labels padded so that every value starts at the 17th character.
// Values came from the servers at login: made inert for the terminal.
std::string line(const char* label, const std::string& value) {
  // Two spaces and a 14-column label make 16 columns; the longest labels, "Access token:" and
  // "Auto-refresh:", have 13 characters, so a gap always remains before the value.
  return "  " + base::PadRight(label, 14) + base::Inert(value) + "\n";
}

constexpr std::chrono::seconds kCheckTimeout{10};
constexpr size_t kIdentityReplyLimit = 1 << 20;

// One definition serves both the list in WhoamiFlags and the lookup in RunWhoami, so the two
// cannot drift apart.
const FlagSpec& checkFlag() {
  static const FlagSpec flag = {.names = {"--check"},
                                .help =
                                    "Ask the auth server whom the session belongs to (renewing it when due); exit "
                                    "1 when it refuses"};
  return flag;
}

}  // namespace

base::Result<config::Config> CheckSession(config::Config cfg) {
  // A key without a token is traded first; a token about to run out is renewed.
  if (!cfg.APIKey.empty() && cfg.AccessToken.empty()) {
    // With no token there is nothing to send, so a failed trade ends the check; below, an outcome
    // of the renewal is not looked at, since the server's answer decides.
    if (auto err = RefreshAccessToken(&cfg)) return *err;
  } else {
    EnsureFreshToken(&cfg);
  }
  auto base = AuthBase(&cfg);
  if (!base) return base.error();
  // Must live outside the loop: it carries what was already renewed from one pass to the next,
  // which is what ends the loop.
  RenewalOn401 renewal(&cfg);
  for (;;) {
    // Built anew on each pass: Send takes the request by move, and the header has to carry the
    // token a renewal just put into `cfg`.
    http::Request req;
    req.method = "GET";
    req.url = *base + "/v1/auth/me";
    req.headers.Set("Authorization", "Bearer " + cfg.AccessToken);
    auto res = http::HttpClient(kCheckTimeout).Send(std::move(req));
    if (!res) return base::Error::Wrap("could not reach the auth server", res.error());
    const int status = (*res)->status();
    auto body = (*res)->ReadAllLenient(kIdentityReplyLimit);
    (*res)->Close();
    // One renewal for a refused token, as every command makes.
    auto renewed = renewal.Renewed(status);
    if (!renewed) return renewed.error();
    if (*renewed) continue;
    // A failed read does not end the check by itself: its message stands in for the body, so a
    // refusal is still reported with its HTTP status.
    const std::string text = body ? base::Trim(*body) : body.error().message();
    if (status != 200)
      return base::Error(base::Sprintf("the auth server refused the session (HTTP %d): %s", status, text));
    auto parsed = base::ParseJson(text);
    if (!parsed) return base::Error::Wrap("the auth server's reply is unreadable", parsed.error());
    ApplyIdentityReply(&cfg, *parsed);
    return cfg;
  }
}

std::string FormatRFC1123Local(std::time_t t) {
  // Month and weekday names are fixed English, whatever the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = platform::LocalTime(t);
  const std::string zone = platform::ZoneAbbreviation(tm);
  // tm_year counts from 1900 and tm_mon from 0: wday 1, mday 2, mon 0, year 106 give "Mon, 02 Jan
  // 2006". The remainders keep both indexes inside their tables.
  return base::Sprintf("%s, %02d %s %04d %02d:%02d:%02d %s", kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

std::string WhoamiText(const config::Config& cfg, std::time_t now) {
  std::string out = "Authenticated Tarnwick User:\n";
  out += line("Velmora ID:", cfg.VelmoraID);
  if (!cfg.User.Name.empty()) out += line("Name:", cfg.User.Name);
  if (!cfg.User.Email.empty()) out += line("Email:", cfg.User.Email);
  if (!cfg.User.Roles.empty()) out += line("Roles:", base::Join(cfg.User.Roles, ", "));
  out += line("Manager URL:", cfg.TarnwickDeploymentManager);
  // An expiry of 0 stands for none known; the line is then left out, where WhoamiJson writes null.
  if (int64_t exp = tokenExpiry(cfg.AccessToken); exp != 0) {
    const auto expiry = static_cast<std::time_t>(exp);
    out +=
        line("Access token:", std::string(now > expiry ? "expired" : "valid") + " until " + FormatRFC1123Local(expiry));
  }
  if (!cfg.APIKey.empty()) {
    // Only a prefix of the key: enough to tell keys apart, not to use one.
    std::string shown;
    size_t chars = 0;
    for (char c : cfg.APIKey) {
      // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are copied without
      // counting, and the loop stops at the first byte of the 11th character, so none is cut in
      // half.
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > 10) break;
      shown.push_back(c);
    }
    out += line("Auto-refresh:", "enabled (API key " + shown + "\u2026)");
  } else if (!cfg.RefreshToken.empty()) {
    out += line("Auto-refresh:", "enabled");
  } else {
    out += line("Auto-refresh:", "disabled (no refresh token; run 'tw login' to enable)");
  }
  return out;
}

std::string WhoamiJson(const config::Config& cfg, std::time_t now) {
  base::OrderedJson j = base::OrderedJson::object();
  // Unlike the text form, empty values are written too, so a reader finds the same keys for every
  // record.
  j["velmoraId"] = cfg.VelmoraID;
  j["name"] = cfg.User.Name;
  j["email"] = cfg.User.Email;
  j["roles"] = cfg.User.Roles;
  j["managerUrl"] = cfg.TarnwickDeploymentManager;
  // When the access token runs out, never the token itself.
  if (int64_t exp = tokenExpiry(cfg.AccessToken); exp != 0) {
    const auto expiry = static_cast<std::time_t>(exp);
    j["accessTokenExpires"] = base::UTCTimestamp(exp);
    // Agrees with the text form at the boundary: a token whose expiry equals `now` still counts as
    // valid in both.
    j["accessTokenValid"] = now <= expiry;
  } else {
    j["accessTokenExpires"] = nullptr;
    j["accessTokenValid"] = nullptr;
  }
  // The API key wins over a refresh token, in the same order as WhoamiText tests them; keep the
  // two in step.
  j["autoRefresh"] = !cfg.APIKey.empty() ? "api-key" : !cfg.RefreshToken.empty() ? "refresh-token" : "disabled";
  return base::DumpJsonForOutput(j);
}

const std::vector<FlagSpec>& WhoamiFlags() {
  static const std::vector<FlagSpec> flags = [] {
    // A copy, so that only this command's help text changes; RunWhoami looks the flag up through
    // plain JsonFlag(), so the names must stay as they are.
    FlagSpec json = JsonFlag();
    json.help = "The same as one JSON object";
    return std::vector<FlagSpec>{json, checkFlag()};
  }();
  return flags;
}

base::Status RunWhoami(const std::vector<std::string>& args) {
  const std::vector<FlagSpec>& flags = WhoamiFlags();
  if (auto err = CheckFlags(args, flags)) return err;
  auto cfg = config::Load();
  // A key alone counts as signed in: with TW_API_KEY set, Load returns a record that has no token
  // yet.
  if (!cfg || (cfg->AccessToken.empty() && cfg->APIKey.empty())) {
    return base::Error("not logged in. Run 'tw login' to authenticate");
  }
  if (FlagGiven(args, flags, checkFlag())) {
    auto checked = CheckSession(*cfg);
    if (!checked) return base::Error::Wrap("sign-in check failed", checked.error());
    // Replaced only after success, so a refused check prints no identity from the session file.
    cfg = std::move(*checked);
  }
  // Read after the check, which can take seconds and bring a new token, so that validity is judged
  // at the time of printing.
  const std::time_t now = std::time(nullptr);
  std::cout << (FlagGiven(args, flags, JsonFlag()) ? WhoamiJson(*cfg, now) : WhoamiText(*cfg, now));
  return base::OK;
}

}  // namespace tw::cmd
