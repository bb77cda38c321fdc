// The deployments written to state.json in the state directory when the
// stand-in stops, and read back when it starts on the same directory, so that
// a restart keeps what the pod folders beside it belong to. Sessions are not
// kept: tokens are signed with a key of one run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "state.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// Saves the deployments as one JSON document and rebuilds them from it. State::Stop calls save
// with `mu` held after the ticker has ended, and State::Start calls load before the ticker begins,
// so neither takes the lock. toJson and fromJson must agree on each key, and a new Deployment
// field has to be added to both to survive a restart. The remaining plan, the folder path and the
// log counter are not written but settled or worked out again.
constexpr size_t kKeptLogLines = 200;

// The file uses the same shape as the records sent to clients, so a key renamed in DomainJson must
// be renamed in domainFromJson too, or saved domains lose that value.
base::Json domainToJson(const DomainEntry& d) { return DomainJson(d); }

DomainEntry domainFromJson(const base::Json& j) {
  return DomainEntry{base::JsonString(j, "domain"), base::JsonInt(j, "port"),       base::JsonString(j, "kind"),
                     base::JsonBool(j, "primary"),  base::JsonBool(j, "accessLog"), base::JsonMember(j, "cors")};
}

base::Json toJson(const Deployment& d) {
  base::Json domains = base::Json::array();
  for (const auto& e : d.domains) domains.push_back(domainToJson(e));
  base::Json logs = base::Json::array();
  // Keeps the newest lines: with 5000 in memory, the first 4800 are skipped.
  const size_t skip = d.logs.size() > kKeptLogLines ? d.logs.size() - kKeptLogLines : 0;
  for (size_t i = skip; i < d.logs.size(); ++i) logs.push_back({d.logs[i].at_ms, d.logs[i].text});
  // A job still under way is saved as it would have ended.
  std::string status = d.status, error = d.error;
  // The last step that carries a status decides, and its error replaces the earlier one even when
  // empty. A job with a failing step followed by a "running" step is therefore saved as running
  // with no error. The log lines of the outstanding steps are not saved.
  for (const auto& step : d.plan) {
    if (!step.status.empty()) {
      status = step.status;
      error = step.error;
    }
  }
  return {{"id", d.id},
          {"podId", d.pod_id},
          {"podName", d.pod_name},
          {"owner", d.owner},
          {"kind", d.kind},
          {"type", d.type},
          {"image", d.image},
          {"template", d.templ},
          {"gitUrl", d.git_url},
          {"gitType", d.git_type},
          {"stack", d.stack},
          {"engine", d.engine},
          {"server", d.server},
          {"status", status},
          {"error", error},
          {"containerName", d.container_name},
          {"containerId", d.container_id},
          {"internalPort", d.internal_port},
          {"externalPort", d.external_port},
          {"domains", domains},
          {"mounts", d.mounts},
          {"parentDeploymentId", d.parent_deployment_id},
          {"parentDbId", d.parent_db_id},
          {"dbHost", d.db_host},
          {"dbName", d.db_name},
          {"dbUser", d.db_user},
          {"dbPass", d.db_pass},
          {"dbPort", d.db_port},
          {"createdMs", d.created_ms},
          {"logs", logs}};
}

Deployment fromJson(const base::Json& j, const std::string& dir) {
  Deployment d;
  d.id = base::JsonString(j, "id");
  d.pod_id = base::JsonString(j, "podId");
  d.pod_name = base::JsonString(j, "podName");
  d.owner = base::JsonString(j, "owner");
  d.kind = base::JsonString(j, "kind");
  d.type = base::JsonString(j, "type");
  d.image = base::JsonString(j, "image");
  d.templ = base::JsonString(j, "template");
  d.git_url = base::JsonString(j, "gitUrl");
  d.git_type = base::JsonString(j, "gitType");
  d.stack = base::JsonString(j, "stack");
  d.engine = base::JsonString(j, "engine");
  d.server = base::JsonString(j, "server");
  d.status = base::JsonString(j, "status");
  d.error = base::JsonString(j, "error");
  d.container_name = base::JsonString(j, "containerName");
  d.container_id = base::JsonString(j, "containerId");
  d.internal_port = base::JsonInt(j, "internalPort");
  d.external_port = base::JsonInt(j, "externalPort");
  for (const auto& e : base::JsonMember(j, "domains")) d.domains.push_back(domainFromJson(e));
  d.mounts = base::JsonStringList(j, "mounts");
  d.parent_deployment_id = base::JsonString(j, "parentDeploymentId");
  d.parent_db_id = base::JsonString(j, "parentDbId");
  d.db_host = base::JsonString(j, "dbHost");
  d.db_name = base::JsonString(j, "dbName");
  d.db_user = base::JsonString(j, "dbUser");
  d.db_pass = base::JsonString(j, "dbPass");
  d.db_port = base::JsonInt(j, "dbPort");
  d.created_ms = base::JsonInt(j, "createdMs");
  for (const auto& l : base::JsonMember(j, "logs")) {
    // Entries of another shape are skipped, because get would throw on a wrong type and stop the
    // whole load.
    if (l.is_array() && l.size() == 2 && l[0].is_number() && l[1].is_string()) {
      d.logs.push_back(LogLine{l[0].get<int64_t>(), l[1].get<std::string>()});
    }
  }
  // Line numbers start afresh after a restart: 200 restored lines are numbered 0 to 199 and the
  // next one is 200, whatever the count was before.
  d.log_end = d.logs.size();
  // Built from the current directory instead of being stored, so a state directory can be moved
  // and still find its pod folders.
  d.root = (fs::path(dir) / "pods" / d.id).string();
  return d;
}

}  // namespace

// Writes a temporary file and renames it over state.json, so a failed write leaves the previous
// state in place. The caller must hold `mu` or be the only user of `deployments`.
base::Status State::save() const {
  base::Json all = base::Json::array();
  for (const auto& [id, d] : deployments) all.push_back(toJson(d));
  const fs::path path = fs::path(dir_) / "state.json";
  const fs::path tmp = fs::path(dir_) / "state.json.tmp";
  // The file holds database passwords: readable by the owner only, from the
  // moment it exists.
  const std::string text = base::DumpJson(base::Json{{"deployments", all}}, 2) + "\n";
  // A leftover temporary file would make O_EXCL fail, and reusing it would keep its old
  // permissions, since the mode given to open applies only to a file it creates.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error("cannot write " + tmp.string());
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that the descriptor is released even when the write
  // failed. A short write counts as a failure.
  if (close(fd) != 0 || !written) return base::Error("cannot write " + tmp.string());
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return base::Error("cannot write " + path.string() + ": " + ec.message());
  return base::OK;
}

base::Status State::load() {
  const fs::path path = fs::path(dir_) / "state.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::OK;  // a fresh state directory
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = base::ParseJson(ss.str());
  if (!parsed) return base::Error("cannot read " + path.string() + ": " + parsed.error().message());
  for (const auto& j : base::JsonMember(*parsed, "deployments")) {
    Deployment d = fromJson(j, dir_);
    // A record without an ID or without its pod folder is dropped, and the next save then leaves
    // it out of the file for good.
    if (d.id.empty() || !fs::is_directory(d.root)) continue;
    // Keeps new ports clear of the restored ones: if the highest saved port is 30004, the next is
    // 30005. A record with port 0 leaves the counter at its start value.
    next_port_ = std::max(next_port_, d.external_port + 1);
    deployments[d.id] = std::move(d);
  }
  return base::OK;
}

}  // namespace tw::sim
