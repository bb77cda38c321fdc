// The login command: option reading, the choice of method, the credentials,
// token, API-key and device ways, and the shared verification step.
#include "cmd/login.h"

#include <iostream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/words.h"
#include "http/http.h"
#include "http/policy.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

using namespace std::chrono_literals;

constexpr auto kCredentialsTimeout = 15s;
// Running out of this time does not fail a login: verifyAndSaveToken then saves the token and
// warns that it is unchecked.
constexpr auto kIdentityTimeout = 5s;
constexpr auto kBrowserWait = 180s;
// Auth replies are small; a larger body is cut off rather than held whole.
constexpr size_t kAuthReplyLimit = 1 << 20;

// The detail of a refused credentials login: "message", else "error", else
// the whole body.
std::string credentialsErrorDetail(const std::string& body) {
  // A reply of {"message":"","error":"bad password"} gives "bad password"; one that is not JSON,
  // such as a proxy's plain text line, is passed on whole, less the blanks around it.
  std::string detail;
  if (auto parsed = base::ParseJson(body)) {
    detail = base::JsonString(*parsed, "message");
    if (detail.empty()) detail = base::JsonString(*parsed, "error");
  }
  if (detail.empty()) detail = body;
  return base::Trim(detail);
}

// The access token of a successful credentials login, and its refresh token.
std::pair<std::string, std::string> credentialsTokens(const std::string& body) {
  // A body that is not JSON gives two empty strings, which runCredentialsLogin treats like a reply
  // without a token.
  auto parsed = base::ParseJson(body);
  if (!parsed) return {};
  const base::Json& data = base::JsonMember(*parsed, "data");
  std::string access;
  // The first non-empty candidate wins, top-level fields before those inside "data". The refresh
  // token is looked up in "data" alone, so {"token":"A","data":{"token":"B","refresh_token":"R"}}
  // gives A and R.
  for (const std::string& candidate : {base::JsonString(*parsed, "token"), base::JsonString(*parsed, "accessToken"),
                                       base::JsonString(data, "token"), base::JsonString(data, "access_token")}) {
    if (!candidate.empty()) {
      access = candidate;
      break;
    }
  }
  return {access, base::JsonString(data, "refresh_token")};
}

// Piped input must come through the caller's reader, because the e-mail prompt may already have
// buffered the password line. Only a terminal is read through the platform call, which keeps the
// typing off the screen.
base::Result<std::string> readPassword(PromptReader& reader) {
  if (!platform::IsTerminal(0)) return reader.ReadLine();
  auto line = platform::ReadPasswordLine();
  // The user's Enter was not echoed; end the prompt line ourselves.
  std::cout << "\n" << std::flush;
  return line;
}

}  // namespace

// Names in one row are spellings of the same flag, and ParseLoginOptions asks for the first of
// them only. A new spelling belongs in the existing row; a new row also needs its own line in the
// parser.
const std::vector<FlagSpec>& LoginFlags() {
  static const std::vector<FlagSpec> flags = {{{"--token"}, true},
                                              {{"--refresh-token"}, true, false},
                                              {{"--email", "--user"}, true, false},
                                              {{"--password"}, true, false},
                                              {{"--method"}, true, false},
                                              {{"--provider"}, true, false},
                                              {{"--auth-url", "--login-url"}, true, false}};
  return flags;
}

// Nothing is refused here; RunLogin runs CheckFlags on the same words before it uses the result.
// Each match overwrites the last, so "--email=a --user=b" leaves b.
LoginOptions ParseLoginOptions(const std::vector<std::string>& args) {
  LoginOptions o;
  for (const auto& given : GivenFlags(args, LoginFlags())) {
    if (given.Is("--token")) o.token = given.value;
    if (given.Is("--refresh-token")) o.refresh_token = given.value;
    if (given.Is("--email")) o.email = given.value;
    if (given.Is("--password")) o.password = given.value;
    if (given.Is("--method")) o.method = given.value;
    if (given.Is("--provider")) o.provider = given.value;
    if (given.Is("--auth-url")) o.authURL = given.value;
  }
  return o;
}

// The key prefix is spliced in from the constant that ChooseLoginMethod tests, so the help cannot
// drift from what is recognised.
const std::string& LoginHelpText() {
  static const std::string text = std::string("Usage: tw login [flags]\n") + "Flags:\n" + "  --token=<jwt|" +
                                  kAPIKeyPrefix + "key> Authenticate with an API key (" + kAPIKeyPrefix +
                                  "..., recommended for CI) or a JWT\n" +
                                  "  --refresh-token=<rt>  Refresh token to store with --token (enables auto-refresh)\n"
                                  "  --email=<email>       Account email or Velmora ID\n"
                                  "  --password=<pass>     Account password\n"
                                  "  --method=<method>     oauth | credentials | device\n"
                                  "  --provider=<prov>     google | github\n"
                                  "  --auth-url=<url>      Override auth server URL\n";
  return text;
}

// The order of the tests is the precedence. A token beats everything, even one that came from
// TW_API_KEY while --email was given; an e-mail or password beats --method=device. Whatever
// matches no test, "oauth" included, goes to the browser.
LoginMethod ChooseLoginMethod(const LoginOptions& opts, const std::string& token) {
  // Trimmed for the test, so a key with a stray line feed around it is still taken for a key;
  // RunLogin trims it again before handing it on.
  if (base::HasPrefix(base::Trim(token), kAPIKeyPrefix)) return LoginMethod::APIKey;
  if (!token.empty()) return LoginMethod::Token;
  if (!opts.email.empty() || !opts.password.empty() || opts.method == "credentials") {
    return LoginMethod::Credentials;
  }
  if (opts.method == "device") return LoginMethod::Device;
  return LoginMethod::Browser;
}

base::Status RunLogin(const std::vector<std::string>& args) {
  const LoginOptions opts = ParseLoginOptions(args);
  if (auto err = CheckFlags(args, LoginFlags())) return err;

  // A failed Load (no endpoint settings at all) still keeps what the session
  // file holds, so that a login changes only what it sets.
  config::Config cfg;
  if (auto loaded = config::LoadSaved()) {
    cfg = std::move(*loaded);
  } else if (auto saved = loadSavedTokens()) {
    cfg = std::move(*saved);
  }
  if (!opts.authURL.empty()) {
    if (auto err = http::CheckBaseURLScheme(opts.authURL, "--auth-url")) return err;
    // Request paths are appended with their own leading "/", so a slash kept here would be
    // doubled.
    cfg.LoginURL = base::TrimRightChars(opts.authURL, "/");
  }
  // Every way of signing in below talks to this server: a mistyped scheme
  // stops here, before anything is looked up.
  auto authURL = AuthBase(&cfg);
  if (!authURL) return authURL.error();
  // The resolved address is written back because runCredentialsLogin builds its URLs straight from
  // LoginURL.
  cfg.LoginURL = *authURL;

  std::string token = opts.token;
  // The environment is asked only when --token gave nothing, so the option overrides it.
  if (token.empty()) token = platform::GetEnvOr("TW_API_KEY");

  switch (ChooseLoginMethod(opts, token)) {
    case LoginMethod::APIKey:
      return loginWithAPIKey(&cfg, base::Trim(token));
    case LoginMethod::Token:
      // This is the one way that uses --refresh-token; the others get their refresh token
      // elsewhere or have none.
      return verifyAndSaveToken(&cfg, token, opts.refresh_token);
    case LoginMethod::Credentials:
      return runCredentialsLogin(&cfg, opts.email, opts.password);
    case LoginMethod::Device:
      return runDeviceCodeLogin(&cfg);
    case LoginMethod::Browser:
      break;
  }
  return runOAuthLogin(&cfg, opts.provider);
}

base::Result<std::string> PromptReader::ReadLine() {
  std::string line;
  std::getline(in_, line);
  // eof after getline means the input ended before a line feed.
  if (in_.bad()) return base::Error("read error");
  // A stream that is bad() also reports fail(), so the test above has to come first or a read
  // error would be reported as "EOF". Text without a closing line feed counts as ended input: from
  // "ann\nsecret" the first call returns "ann" and the second fails.
  if (in_.eof() || in_.fail()) return base::Error("EOF");
  return line;
}

// Prompts only for what is missing, then posts the same payload to each path in turn until a reply
// carries an access token. From there verifyAndSaveToken decides the outcome, and its error does
// not lead to another path. LoginURL must already be resolved.
base::Status runCredentialsLogin(config::Config* cfg, std::string email, std::string password) {
  PromptReader reader(std::cin);
  if (email.empty()) {
    std::cout << "Enter Email or Velmora ID: " << std::flush;
    auto line = reader.ReadLine();
    if (!line) return base::Error::Wrap("failed to read email/velmora ID", line.error());
    email = base::Trim(*line);
  }
  if (password.empty()) {
    std::cout << "Enter Password: " << std::flush;
    auto line = readPassword(reader);
    if (!line) return base::Error::Wrap("failed to read password", line.error());
    password = base::Trim(*line);
  }

  base::OrderedJson body = base::OrderedJson::object();
  body["client"] = "cli";
  body["device_name"] = deviceName();
  body["email"] = email;
  // The same value goes out under both names, since the prompt accepts an e-mail or an ID.
  body["emailOrId"] = email;
  body["password"] = password;
  const std::string payload = base::DumpJson(body);

  const http::HttpClient client(kCredentialsTimeout);
  // Holds the latest failure only: if the first path answers 404 and the second 401, the user is
  // told about the 401.
  base::Status lastErr;
  for (const char* path : {"/v1/auth/login", "/api/auth/login"}) {
    http::Request req;
    req.method = "POST";
    req.url = cfg->LoginURL + path;
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("User-Agent", cliUserAgent());
    req.body = payload;
    auto res = client.Send(std::move(req));
    if (!res) {
      lastErr = res.error();
      continue;
    }
    // The body is read before the status is judged, because a refusal's explanation is in it too.
    auto data = (*res)->ReadAll(kAuthReplyLimit);
    const int status = (*res)->status();
    (*res)->Close();
    if (!data) {
      lastErr = data.error();
      continue;
    }
    if (status < 200 || status > 299) {
      lastErr = base::Error(base::Sprintf("HTTP %d: %s", status, credentialsErrorDetail(*data)));
      continue;
    }
    auto [access, refresh] = credentialsTokens(*data);
    if (!access.empty()) return verifyAndSaveToken(cfg, access, refresh);
  }
  // Still unset only when every attempt got a 2xx reply without a token; a failure recorded
  // earlier is reported instead.
  if (!lastErr) lastErr = base::Error("no access token in response");
  return base::Error::Wrap("login failed", *lastErr);
}

base::Status runOAuthLogin(config::Config* cfg, const std::string& provider) {
  return RunOAuthLoginWithin(cfg, provider, kBrowserWait);
}

base::Status runDeviceCodeLogin(config::Config*) {
  // The auth server has no device flow to poll: pointing at its activate
  // page and ending with success saved nothing and looked like a login.
  return base::Error(
      "device login is not offered by the auth server; sign in with tw login (browser), "
      "tw login --method=credentials, tw login --token=<token|API key>, or TW_API_KEY");
}

// Trades the key for an access token, which exchangeAPIKey leaves in the record, and then ends
// like a token login, except that the key is kept.
base::Status loginWithAPIKey(config::Config* cfg, const std::string& key) {
  cfg->APIKey = key;
  // The loaded record may hold the refresh token of an earlier session, which does not belong to
  // this key.
  cfg->RefreshToken.clear();
  if (auto err = exchangeAPIKey(cfg)) {
    cfg->APIKey.clear();
    return err;
  }
  return verifyAndSaveTokenKeepKey(cfg, cfg->AccessToken);
}

base::Status verifyAndSaveTokenKeepKey(config::Config* cfg, const std::string& access) {
  // This has to be a copy: verifyAndSaveToken clears the field, and the key is put back and saved
  // a second time once the token is accepted.
  const std::string key = cfg->APIKey;
  auto err = verifyAndSaveToken(cfg, access, "");
  if (err || key.empty()) return err;
  cfg->APIKey = key;
  return cfg->Save();
}

void ApplyTokenClaims(config::Config* cfg, const std::string& token) {
  auto claims = TokenClaims(token);
  if (!claims) return;
  // The first non-empty claim in this order names the user: with "user_id" of "7" and "sub" of "x"
  // the ID is 7. It is stored in two places, which must stay equal.
  for (const char* key : {"velmora_id", "velmoraId", "user_id", "userId", "sub"}) {
    std::string id = base::JsonString(*claims, key);
    if (!id.empty()) {
      cfg->VelmoraID = id;
      cfg->User.VelmoraID = id;
      break;
    }
  }
  // The type test also covers a missing or null member; get<std::string>() throws on anything but
  // a string.
  if (const auto& email = base::JsonMember(*claims, "email"); email.is_string()) {
    cfg->User.Email = email.get<std::string>();
  }
  if (const auto& name = base::JsonMember(*claims, "name"); name.is_string()) {
    cfg->User.Name = name.get<std::string>();
  }
  if (const auto& roles = base::JsonMember(*claims, "roles"); roles.is_array()) {
    // A roles array replaces the old list as a whole, so ["admin", "", 3] leaves just "admin" and
    // an empty array leaves no roles.
    cfg->User.Roles.clear();
    for (const auto& role : roles) {
      if (role.is_string() && !role.get<std::string>().empty()) {
        cfg->User.Roles.push_back(role.get<std::string>());
      }
    }
  }
}

// The record is changed first and saved last. A refused token therefore returns before Save, with
// the new values in memory but not written by this function.
base::Status verifyAndSaveToken(config::Config* cfg, const std::string& access, const std::string& refresh) {
  // A blank token would be saved as a session that cannot authenticate
  // anything, and reported as a successful login.
  if (base::Trim(access).empty()) return base::Error("empty access token");
  // A plain token login replaces a key login; verifyAndSaveTokenKeepKey restores the key
  // afterwards.
  cfg->APIKey.clear();
  // loginWithAPIKey passes this very field as `access`, so the parameter changes along with it.
  // The code below reads the field instead.
  cfg->AccessToken = base::Trim(access);
  cfg->RefreshToken = base::Trim(refresh);
  ApplyTokenClaims(cfg, cfg->AccessToken);

  // The identity request is best effort when the server cannot be asked:
  // the claims already name the user, and the token is saved, said to be
  // unchecked. A server that refuses the token, though, has said the token
  // is no login.
  auto base = AuthBase(cfg);
  if (!base) return base.error();
  http::Request req;
  req.method = "GET";
  req.url = *base + "/v1/auth/me";
  req.headers.Set("Authorization", "Bearer " + cfg->AccessToken);
  std::string unchecked;
  if (auto res = http::HttpClient(kIdentityTimeout).Send(std::move(req))) {
    const int status = (*res)->status();
    // Only these two statuses end the login. Any other except 200, say 503, is noted in
    // `unchecked` and the token is still saved.
    if (status == 401 || status == 403) {
      (*res)->Close();
      return base::Error(base::Sprintf("token refused by the auth server (HTTP %d)", status));
    }
    if (status == 200) {
      auto body = (*res)->ReadAll(kAuthReplyLimit);
      // A failed read is turned into a failed parse, so both end in the one message below.
      auto parsed = body ? base::ParseJson(*body) : base::Result<base::Json>(body.error());
      if (parsed) {
        // Runs after ApplyTokenClaims, so what the server says about the account is applied over
        // the token's own claims.
        ApplyIdentityReply(cfg, *parsed);
      } else {
        unchecked = "unreadable reply: " + parsed.error().message();
      }
    } else {
      unchecked = base::Sprintf("HTTP %d", status);
    }
    (*res)->Close();
  } else {
    unchecked = res.error().message();
  }

  // Saving comes before both messages, so neither claims a saved token when the write failed.
  if (auto err = cfg->Save()) return err;
  if (!unchecked.empty()) {
    // The reason can carry text from outside, so it is cut before it is put into the sentence,
    // which keeps the closing words whole, and made inert before it reaches the terminal.
    std::cerr << base::Inert(base::Sprintf(
                     "warning: the auth server could not say whose token this is (%s); it is saved unchecked",
                     base::CutText(unchecked, 1024)))
              << "\n";
  }
  std::cout << LoginConfirmation(cfg->User.Email, cfg->VelmoraID);
  return base::OK;
}

std::string LoginConfirmation(const std::string& email, const std::string& velmoraID) {
  if (!email.empty() && !velmoraID.empty()) {
    return base::Sprintf("Login successful! Authenticated as %s (Velmora ID: %s)\n", base::Inert(email),
                         base::Inert(velmoraID));
  }
  if (!velmoraID.empty())
    return base::Sprintf("Login successful! Authenticated (Velmora ID: %s)\n", base::Inert(velmoraID));
  if (!email.empty()) return base::Sprintf("Login successful! Authenticated as %s\n", base::Inert(email));
  // Reached when neither name is known, for example with a token that has no readable claims while
  // the server cannot be asked.
  return "Login successful! The token is saved; the account it belongs to is not known yet\n";
}

base::Status openBrowser(const std::string& url) { return platform::OpenURL(url); }

}  // namespace tw::cmd
