// The deployments completion offers where an ID goes. A Tab must answer at
// once: the list is asked with a short limit and kept for half a minute.
#include <chrono>
#include <ctime>

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cmd/completion.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/records.h"
#include "config/config.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::milliseconds kAskLimit{1000};
constexpr std::time_t kCacheAge = 30;
constexpr const char* kCacheFile = "completion-deployments.json";
constexpr size_t kMaxOffered = 500;
// Far more than kMaxOffered entries take; a larger file is no cache of ours.
constexpr size_t kMaxCacheBytes = 1 << 20;

// Whose list a cache holds: the manager and the session, hashed so that the
// file holds no token.
std::string cacheKey(const config::Config& cfg) {
  auto hex = base::Sha256Hex(cfg.TarnwickDeploymentManager + "\n" + cfg.AccessToken + "\n" + cfg.APIKey);
  return hex ? *hex : "";
}

// An ID the shell can take as one word; a name on one line, inert.
bool usableID(const std::string& id) {
  if (id.empty() || id.size() > 200) return false;
  for (unsigned char c : id) {
    if (c <= ' ' || c >= 0x7f || c == '\'' || c == '"' || c == '\\' || c == ':' || c == '$' || c == '`') return false;
  }
  return true;
}

std::string oneLine(const std::string& name) {
  std::string out = base::Inert(name);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return base::CutText(out, 80);
}

std::vector<DeploymentName> fromCache(const std::string& path, const std::string& key, std::time_t now) {
  auto text = platform::ReadFileLimited(path, kMaxCacheBytes);
  if (!text) return {};
  auto doc = base::ParseJson(*text);
  if (!doc || base::JsonString(*doc, "key") != key) return {};
  const int64_t at = base::JsonInt(*doc, "at");
  if (at > now || now - at > kCacheAge) return {};
  std::vector<DeploymentName> out;
  const base::Json& items = base::JsonMember(*doc, "items");
  if (!items.is_array()) return {};
  for (const auto& item : items) {
    DeploymentName d{base::JsonString(item, "id"), base::JsonString(item, "name")};
    if (usableID(d.id) && out.size() < kMaxOffered) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::vector<DeploymentName> CompletionDeployments() {
  auto loaded = config::Load();
  if (!loaded || loaded->AccessToken.empty()) return {};
  config::Config cfg = std::move(*loaded);
  const std::time_t now = std::time(nullptr);
  // A token due for renewal would make the Tab wait on the auth server.
  if (const int64_t exp = tokenExpiry(cfg.AccessToken); exp != 0 && exp < now + 5) return {};

  const std::string key = cacheKey(cfg);
  auto dir = config::GetConfigDir();
  const std::string path = dir ? platform::JoinPath(*dir, kCacheFile) : "";
  if (!path.empty() && !key.empty()) {
    if (auto cached = fromCache(path, key, now); !cached.empty()) return cached;
  }

  auto list = FetchDeployments(&cfg, false, kAskLimit);
  if (!list) return {};
  std::vector<DeploymentName> out;
  base::Json items = base::Json::array();
  for (const auto& r : list->records) {
    DeploymentName d{r.DeploymentID.empty() ? r.PodID : r.DeploymentID, oneLine(r.PodName)};
    if (!usableID(d.id) || out.size() >= kMaxOffered) continue;
    items.push_back({{"id", d.id}, {"name", d.name}});
    out.push_back(std::move(d));
  }
  if (!path.empty() && !key.empty()) {
    const base::Json doc = {{"key", key}, {"at", static_cast<int64_t>(now)}, {"items", items}};
    (void)platform::WriteFileAtomic(path, base::DumpJson(doc), 0600);
  }
  return out;
}

}  // namespace tw::cmd
