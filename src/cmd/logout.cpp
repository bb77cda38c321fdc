// The logout command: server-side revocation, then the session file goes.
#include "cmd/logout.h"

#include <chrono>
#include <iostream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/words.h"
#include "http/http.h"
#include "platform/platform.h"

namespace tw::cmd {

// Logging out takes two steps: the saved session's tokens go to the auth server for revocation,
// then the session file is removed. The refresh token travels in the JSON body, the access token
// as a bearer header if there is one. A failed request or a status of 300 and up comes back as an
// error, which is printed as a warning and does not stop the removal.
base::Status revokeRemoteSession(const config::Config& cfg) {
  base::Json body = base::Json::object();
  body["refresh_token"] = cfg.RefreshToken;

  auto base = AuthBase(&cfg);
  if (!base) return base.error();
  http::Request req;
  req.method = "POST";
  req.url = *base + "/v1/auth/logout";
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("User-Agent", cliUserAgent());
  if (!cfg.AccessToken.empty()) req.headers.Set("Authorization", "Bearer " + cfg.AccessToken);
  req.body = base::DumpJson(body);

  // Straight to the auth server: a dying session must not trigger a renewal.
  auto res = http::HttpClient(std::chrono::seconds(10)).Send(std::move(req));
  if (!res) return res.error();
  const int status = (*res)->status();
  (*res)->Close();
  if (status >= 300) return base::Error(base::Sprintf("HTTP %d", status));
  return base::OK;
}

base::Status RunLogout(const std::vector<std::string>& args) {
  if (auto err = CheckFlags(args, {})) return err;
  // Either token alone is enough to try the revocation; without a session that loads, the server
  // is not asked.
  if (auto cfg = config::LoadSaved(); cfg && (!cfg->RefreshToken.empty() || !cfg->AccessToken.empty())) {
    if (auto err = revokeRemoteSession(*cfg)) {
      std::cerr << "warning: could not revoke session on server: " << err->message() << "\n";
    }
  }
  if (auto path = config::GetConfigPath()) (void)platform::RemoveFile(*path);
  std::cout << "Logged out from Tarnwick CLI.\n";
  return base::OK;
}

}  // namespace tw::cmd
