// The login command: browser, credentials, token and API-key sign-in, each
// ending in one verification step that saves the session file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/shared/words.h"
#include "config/config.h"

namespace httplib {
class Server;
}

namespace tw::cmd {

// --- Interface ---

base::Status RunLogin(const std::vector<std::string>& args);

// The words of `login`, read left to right; a later occurrence wins.
struct LoginOptions {
  std::string token;
  std::string refresh_token;
  std::string email;  // --email= or --user=
  std::string password;
  std::string method;
  std::string provider;
  std::string authURL;  // --auth-url= or --login-url=
};
const std::vector<FlagSpec>& LoginFlags();
LoginOptions ParseLoginOptions(const std::vector<std::string>& args);
const std::string& LoginHelpText();

enum class LoginMethod { APIKey, Token, Credentials, Device, Browser };
// Which way the login goes; `token` is the option's value or, when that is
// empty, TW_API_KEY (the caller supplies it).
LoginMethod ChooseLoginMethod(const LoginOptions& opts, const std::string& token);

// Reads prompt lines from one buffered stream, so that both prompts share
// whatever was read ahead.
class PromptReader {
 public:
  explicit PromptReader(std::istream& in) : in_(in) {}
  // One line without its line feed; an error when the input ends before a
  // line feed or cannot be read.
  base::Result<std::string> ReadLine();

 private:
  std::istream& in_;
};

base::Status runCredentialsLogin(config::Config* cfg, std::string email, std::string password);
base::Status runOAuthLogin(config::Config* cfg, const std::string& provider);
base::Status runDeviceCodeLogin(config::Config* cfg);
base::Status loginWithAPIKey(config::Config* cfg, const std::string& key);
base::Status verifyAndSaveToken(config::Config* cfg, const std::string& access, const std::string& refresh);
base::Status verifyAndSaveTokenKeepKey(config::Config* cfg, const std::string& access);
// The line that ends a login: the account's e-mail and Velmora ID, or as
// much of them as is known, never an empty name.
std::string LoginConfirmation(const std::string& email, const std::string& velmoraID);
// Starts the user's browser on `url`; the error says why none could be.
base::Status openBrowser(const std::string& url);

// Copies the identity claims of a JWT into the record; a token that is not a
// JWT with a JSON payload changes nothing.
void ApplyTokenClaims(config::Config* cfg, const std::string& token);

// What the browser hands back through the loopback callback.
struct oauthResult {
  std::string access;
  std::string refresh;
};

// The loopback server of the browser login: one route, /callback, on
// 127.0.0.1 at a port the system picks; the first token pair is kept for the
// waiting login, later ones are dropped while it is held.
class CallbackServer {
 public:
  CallbackServer();
  ~CallbackServer();  // stops the server
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds 127.0.0.1:0 and starts serving in the background; the port.
  base::Result<int> Start();
  // The first pair that arrives within `timeout`, taking it out of the slot.
  std::optional<oauthResult> Wait(std::chrono::milliseconds timeout);
  // Closes the server and its listener; waits for the serving thread.
  void Stop();

 private:
  void offer(oauthResult result);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<oauthResult> slot_;
};

// The browser login with its wait bounded by `timeout` (180 s in the command).
base::Status RunOAuthLoginWithin(config::Config* cfg, const std::string& provider, std::chrono::milliseconds timeout);

}  // namespace tw::cmd
