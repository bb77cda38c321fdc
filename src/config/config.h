// Settings and the session: endpoint settings from the environment and the
// layered .env files, the settings directory and the session file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tw::config {

// --- Interface ---

struct UserInfo {
  std::string UserID;
  std::string VelmoraID;
  std::string Username;
  std::string Name;
  std::string Email;
  std::vector<std::string> Roles;
  std::string Avatar;

  bool empty() const;
};

// The session record, persisted as config.json in the settings directory.
struct Config {
  std::string AccessToken;
  std::string RefreshToken;
  std::string APIKey;
  std::string VelmoraID;
  UserInfo User;
  std::string LoginURL;
  std::string TarnwickDeploymentManager;
  // The record of one run signed in by TW_API_KEY: the key is exchanged for
  // an access token in memory, and nothing of it is ever written.
  bool Ephemeral = false;

  // Writes the record to the session file (mode 0600), replacing it
  // atomically; does nothing for an ephemeral record.
  base::Status Save() const;
};

// The global deployment-manager option; trims white space and every trailing "/".
void SetDMOverride(const std::string& value);
const std::string& DMOverride();

// The built-in settings template: the last .env layer.
void SetSettingsTemplate(std::string text);

base::Result<std::string> GetConfigDir();
base::Result<std::string> GetConfigPath();
// The ledger of the files tw made (platform/ledger.h): "made-files" in the
// settings directory.
base::Result<std::string> GetLedgerPath();

// Applies the .env layers to the process environment; never fails. The
// working directory's .env (a project's, which its repository brings) is
// not one of them: it sets nothing, and a tw setting in it is said once,
// with where it belongs. Each file is read only when it is a regular file
// within a cap; a pipe, a device or a larger file is skipped with a warning.
void LoadDotEnv();
// The KEY=VALUE lines of one .env source (file content or template text),
// each key and value as the .env rules read them, in order.
void ParseDotEnv(std::string_view text, const std::function<void(const std::string&, const std::string&)>& visit);
// Applies one .env source: sets each variable that is unset or empty.
void ApplyDotEnv(std::string_view text);
// A .env file's bytes as UTF-8 text: a UTF-8 byte-order mark dropped, UTF-16
// with one (as PowerShell 5.1's `"X=Y" > .env` writes) converted; anything
// else is taken as it stands, after one warning naming `path`.
std::string DotEnvText(const std::string& path, std::string bytes);

// Applies the layers, reads the session file and the endpoints. A key in
// TW_API_KEY (the environment or the user's own .env, never a project's)
// signs in this run alone: it takes the place of the saved session.
base::Result<Config> Load();
// The same with the saved session whatever TW_API_KEY holds: for login and
// logout, which act on the session file.
base::Result<Config> LoadSaved();

// JSON forms: members in declared order, empty optional members left out.
base::OrderedJson UserInfoToJson(const UserInfo& user);
std::string EncodeConfig(const Config& cfg);
// Strict decoding into `cfg`: absent keys leave fields alone; false (and `cfg`
// unchanged) when the text is not JSON or a member has the wrong type.
bool DecodeConfig(std::string_view text, Config* cfg);

}  // namespace tw::config
