// Settings, .env layers and the session file.
#include "config/config.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "base/json.h"
#include "base/text.h"
#include "platform/platform.h"

namespace tw::config {
namespace {

// Process-wide state, set during start-up and read afterwards.
std::string g_dmOverride;
std::string g_template;

// A line that does not fit into this many bytes with its line feed ends the
// parsing of its source.
constexpr size_t kMaxLineWithFeed = 64 * 1024;
// A .env file is a few lines; a larger one is not read at all.
constexpr size_t kDotEnvLimit = 4 * 1024 * 1024;

std::string trimURL(const std::string& s) { return base::TrimRightChars(base::Trim(s), "/"); }

// Warns once per process and file: LoadDotEnv runs more than once a run.
void warnOnce(const std::string& path, const std::string& text) {
  static std::vector<std::string> warned;
  if (std::find(warned.begin(), warned.end(), path) != warned.end()) return;
  warned.push_back(path);
  std::cerr << "warning: " << base::Inert(path) << " " << text << "\n";
}

// A .env file as text: a regular file within kDotEnvLimit. A file that is
// not there or cannot be opened is skipped silently; a pipe, a device or a
// folder under that name (which could hold a read forever), or a file past
// the cap, is skipped with one warning naming it.
std::optional<std::string> readDotEnvFile(const std::string& path) {
  auto content = platform::ReadFileLimited(path, kDotEnvLimit);
  if (content) return DotEnvText(path, std::move(*content));
  if (content.error().Is(base::ErrorKind::NotRegular)) {
    warnOnce(path, "is not a regular file; it is not read");
  } else if (content.error().Is(base::ErrorKind::TooLarge)) {
    warnOnce(path, "is larger than " + std::to_string(kDotEnvLimit / (1024 * 1024)) + " MiB; it is not read");
  }
  return std::nullopt;
}

void applyFileLayer(const std::string& path) {
  if (auto content = readDotEnvFile(path)) ApplyDotEnv(*content);
}

// Whether `dir` is the same directory as one of the user's own layers (tw
// run from the settings directory or from beside the executable).
bool isUsersOwnDir(const std::string& dir) {
  auto resolved = platform::ResolveLinks(dir);
  if (!resolved) return false;
  std::vector<std::string> own;
  if (auto exe = platform::ExecutablePath()) own.push_back(platform::DirName(*exe));
  if (auto settings = GetConfigDir()) own.push_back(*settings);
  for (const auto& d : own) {
    auto r = platform::ResolveLinks(d);
    if (r && *r == *resolved) return true;
  }
  return false;
}

// The working directory's .env belongs to the project: its repository
// brings it, so whoever wrote it is not the user. It sets nothing, neither
// here nor in a program tw starts (its only use is the copy a deploy makes
// of it as .env.tw). A tw setting in it is said once, with where it belongs.
void noteProjectLayer() {
  auto cwd = platform::CurrentDir();
  if (!cwd || isUsersOwnDir(*cwd)) return;  // read in its turn as the user's own layer
  const std::string file = platform::JoinPath(*cwd, ".env");
  auto content = readDotEnvFile(file);
  if (!content) return;
  static std::vector<std::string> warned;
  std::string settings = "the settings directory's .env";
  if (auto dir = GetConfigDir()) settings = platform::JoinPath(*dir, ".env");
  ParseDotEnv(*content, [&](const std::string& key, const std::string& value) {
    if (value.empty() || key.size() < 3 || !base::EqualFold(key.substr(0, 3), "TW_")) return;
    if (!platform::GetEnvOr(key).empty()) return;  // it would not have been used anyway
    if (std::find(warned.begin(), warned.end(), key) != warned.end()) return;
    warned.push_back(key);
    std::string where = "the environment or " + settings;
    if (base::EqualFold(key, "TW_DEPLOYMENT_MANAGER")) where = "the environment, " + settings + " or --dm";
    std::cerr << "warning: " << base::Inert(key) << " in " << base::Inert(file)
              << " ignored: a project's .env names no server or key; set it in " << base::Inert(where) << "\n";
  });
}

}  // namespace

bool UserInfo::empty() const {
  return UserID.empty() && VelmoraID.empty() && Username.empty() && Name.empty() && Email.empty() && Roles.empty() &&
         Avatar.empty();
}

void SetDMOverride(const std::string& value) { g_dmOverride = trimURL(value); }
const std::string& DMOverride() { return g_dmOverride; }
void SetSettingsTemplate(std::string text) { g_template = std::move(text); }

namespace {

// The settings directory's path, not created.
base::Result<std::string> configDirPath() {
  // A relative value is invalid (as the XDG rule says): it would put the
  // session into whatever folder tw runs in, a project's among them.
  if (std::string xdg = platform::GetEnvOr("XDG_CONFIG_HOME"); platform::IsAbsolutePath(xdg)) {
    return platform::JoinPath(xdg, "tw");
  }
  auto home = platform::HomeDir();
  if (!home) return home.error();
  return platform::JoinPath(platform::JoinPath(*home, ".config"), "tw");
}

}  // namespace

base::Result<std::string> GetConfigDir() {
  auto dir = configDirPath();
  if (dir) (void)platform::MakeDirs(*dir, 0700);  // a failure shows up at the read or write
  return dir;
}

base::Result<std::string> GetConfigPath() {
  auto dir = GetConfigDir();
  if (!dir) return dir.error();
  return platform::JoinPath(*dir, "config.json");
}

std::string DotEnvText(const std::string& path, std::string bytes) {
  if (base::HasPrefix(bytes, "\xEF\xBB\xBF")) return bytes.substr(3);
  if (base::HasPrefix(bytes, "\xFF\xFE")) return base::UTF16ToUTF8(std::string_view(bytes).substr(2), false);
  if (base::HasPrefix(bytes, "\xFE\xFF")) return base::UTF16ToUTF8(std::string_view(bytes).substr(2), true);
  if (!base::IsValidUTF8(bytes)) {
    warnOnce(path, "is neither UTF-8 nor UTF-16 with a byte-order mark; its lines are read as they stand");
  }
  return bytes;
}

void ParseDotEnv(std::string_view text, const std::function<void(const std::string&, const std::string&)>& visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - pos + 1 > kMaxLineWithFeed) return;
    std::string_view raw = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string line = base::Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = base::Trim(line.substr(0, eq));
    std::string value = base::TrimChars(base::Trim(line.substr(eq + 1)), "\"'");
    if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
    visit(key, value);
  }
}

base::Result<std::string> GetLedgerPath() {
  // Not created here: a run that only reads the ledger, or finds none,
  // leaves no settings directory behind.
  auto dir = configDirPath();
  if (!dir) return dir.error();
  return platform::JoinPath(*dir, "made-files");
}

void ApplyDotEnv(std::string_view text) {
  ParseDotEnv(text, [](const std::string& key, const std::string& value) {
    if (platform::GetEnvOr(key).empty()) (void)platform::SetEnv(key, value);
  });
}

void LoadDotEnv() {
  noteProjectLayer();
  if (auto exe = platform::ExecutablePath()) {
    applyFileLayer(platform::JoinPath(platform::DirName(*exe), ".env"));
  }
  if (auto dir = GetConfigDir()) {
    applyFileLayer(platform::JoinPath(*dir, ".env"));
  }
  if (!g_template.empty()) ApplyDotEnv(g_template);
}

namespace {

// The members of the session record's `user`, in the order they are
// written; `text` is null for the list of roles.
struct UserMember {
  const char* key;
  std::string UserInfo::*text;
};
constexpr UserMember kUserMembers[] = {
    {"user_id", &UserInfo::UserID}, {"velmoraId", &UserInfo::VelmoraID}, {"username", &UserInfo::Username},
    {"name", &UserInfo::Name},      {"email", &UserInfo::Email},         {"roles", nullptr},
    {"avatar", &UserInfo::Avatar},
};

}  // namespace

base::OrderedJson UserInfoToJson(const UserInfo& user) {
  base::OrderedJson j = base::OrderedJson::object();
  for (const auto& m : kUserMembers) {
    if (m.text == nullptr) {
      if (!user.Roles.empty()) j[m.key] = user.Roles;
    } else if (!(user.*m.text).empty()) {
      j[m.key] = user.*m.text;
    }
  }
  return j;
}

std::string EncodeConfig(const Config& cfg) {
  base::OrderedJson j = base::OrderedJson::object();
  if (!cfg.AccessToken.empty()) j["access_token"] = cfg.AccessToken;
  if (!cfg.RefreshToken.empty()) j["refresh_token"] = cfg.RefreshToken;
  if (!cfg.APIKey.empty()) j["api_key"] = cfg.APIKey;
  j["velmora_id"] = cfg.VelmoraID;
  j["user"] = UserInfoToJson(cfg.User);
  j["login_url"] = cfg.LoginURL;
  j["tarnwick_deployment_manager"] = cfg.TarnwickDeploymentManager;
  return base::DumpJson(j, 2);
}

namespace {

// Reads a string member into *out; null or absent leaves it alone.
bool takeString(const base::Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool takeUser(const base::Json& obj, UserInfo* user) {
  auto it = obj.find("user");
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  const base::Json& u = *it;
  for (const auto& m : kUserMembers) {
    if (m.text != nullptr && !takeString(u, m.key, &(user->*m.text))) return false;
  }
  auto roles = u.find("roles");
  if (roles != u.end() && !roles->is_null()) {
    if (!roles->is_array()) return false;
    std::vector<std::string> list;
    for (const auto& r : *roles) {
      if (!r.is_string()) return false;
      list.push_back(r.get<std::string>());
    }
    user->Roles = std::move(list);
  }
  return true;
}

}  // namespace

bool DecodeConfig(std::string_view text, Config* cfg) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return false;
  const base::Json& j = *parsed;
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  Config next = *cfg;
  if (!takeString(j, "access_token", &next.AccessToken) || !takeString(j, "refresh_token", &next.RefreshToken) ||
      !takeString(j, "api_key", &next.APIKey) || !takeString(j, "velmora_id", &next.VelmoraID) ||
      !takeUser(j, &next.User) || !takeString(j, "login_url", &next.LoginURL) ||
      !takeString(j, "tarnwick_deployment_manager", &next.TarnwickDeploymentManager)) {
    return false;
  }
  *cfg = std::move(next);
  return true;
}

base::Result<Config> Load() {
  auto cfg = LoadSaved();
  if (!cfg) return cfg;
  if (std::string key = base::Trim(platform::GetEnvOr("TW_API_KEY")); !key.empty()) {
    Config keyed;
    keyed.LoginURL = cfg->LoginURL;
    keyed.TarnwickDeploymentManager = cfg->TarnwickDeploymentManager;
    keyed.APIKey = std::move(key);
    keyed.Ephemeral = true;
    return keyed;
  }
  return cfg;
}

base::Result<Config> LoadSaved() {
  LoadDotEnv();
  const std::string authURL = trimURL(platform::GetEnvOr("TW_AUTH_URL"));
  const std::string dmURL = trimURL(platform::GetEnvOr("TW_DEPLOYMENT_MANAGER"));

  Config cfg;
  cfg.LoginURL = authURL;
  cfg.TarnwickDeploymentManager = dmURL;
  if (auto path = GetConfigPath()) {
    // The session file is small; anything larger than this is not ours.
    if (auto content = platform::ReadFileLimited(*path, 16 << 20)) {
      (void)DecodeConfig(*content, &cfg);
    }
  }
  if (!authURL.empty()) cfg.LoginURL = authURL;
  if (!dmURL.empty()) cfg.TarnwickDeploymentManager = dmURL;

  if (cfg.LoginURL.empty()) return base::Error("missing required TW_AUTH_URL in .env");
  if (cfg.TarnwickDeploymentManager.empty() && g_dmOverride.empty()) {
    return base::Error("missing required TW_DEPLOYMENT_MANAGER in .env");
  }
  return cfg;
}

base::Status Config::Save() const {
  if (Ephemeral) return base::OK;
  auto path = GetConfigPath();
  if (!path) return path.error();
  return platform::WriteFileAtomic(*path, EncodeConfig(*this), 0600);
}

}  // namespace tw::config
