// What the stand-in deployment manager knows: deployments with their build
// job, domains, logs and pod folder, kept in memory under one lock, and a
// ticker that moves build jobs along and lets running pods produce log lines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tw::sim {

// --- Interface ---

// Free names live in a zone that resolves to this machine without DNS.
inline constexpr const char* kFreeZone = "tarnwick.localhost";

struct DomainEntry {
  std::string domain;
  int64_t port = 0;
  std::string kind;  // "free" or "custom"
  bool primary = false;
  bool access_log = false;
  base::Json cors;  // null when the name has no CORS policy
};

struct LogLine {
  int64_t at_ms = 0;
  std::string text;
};

// One future change of a build job: at `due_ms` the status (when not empty)
// becomes `status`, the line (when not empty) is logged.
struct JobStep {
  int64_t due_ms = 0;
  std::string status;
  std::string line;
  std::string error;
};

struct Deployment {
  std::string id;
  std::string pod_id;
  std::string pod_name;
  std::string owner;  // account identifier of the user who made it
  std::string kind;   // "pod", "db" or "dbui"
  std::string type;   // deployment_type of the request, or the attach type
  std::string image, templ, git_url, git_type, stack, engine, server;
  std::string status, error;
  std::string container_name, container_id;
  int64_t internal_port = 0;
  int64_t external_port = 0;
  std::vector<DomainEntry> domains;
  std::vector<std::string> mounts;
  std::string parent_deployment_id, parent_db_id;
  std::string db_host, db_name, db_user, db_pass;
  int64_t db_port = 0;
  std::deque<LogLine> logs;
  uint64_t log_end = 0;  // sequence number of the line after the last one
  std::deque<JobStep> plan;
  int64_t next_heartbeat_ms = 0;
  int64_t created_ms = 0;
  std::string root;  // the pod's folder: its file system as `fs` sees it
};

int64_t NowMs();

class State {
 public:
  explicit State(std::string dir) : dir_(std::move(dir)) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Creates the folders, reads the deployments an earlier run left in
  // state.json, and starts the ticker.
  base::Status Start();
  // Stops the ticker and writes the deployments to state.json.
  void Stop();
  const std::string& dir() const { return dir_; }
  // Whether Stop has begun; read with `mu` held.
  bool stopping() const { return stopping_; }

  // Everything below holds or needs `mu`; `changed` is notified whenever a
  // log line is added or a deployment goes away.
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, Deployment> deployments;

  // A deployment of `owner` named by its deployment ID, pod ID or pod name.
  Deployment* Find(const std::string& ref, const std::string& owner);
  bool PodNameTaken(const std::string& name, const std::string& owner) const;
  bool DomainTaken(const std::string& domain) const;
  base::Result<std::string> NewId(const std::string& prefix);
  int64_t AllocatePort();
  // A free name for a pod, unique across all deployments.
  base::Result<std::string> FreeDomain(const std::string& pod_name);
  void Log(Deployment& d, const std::string& line);
  // The pod's folder below the state directory, created.
  base::Result<std::string> MakeRoot(const std::string& id);
  // Where the volumes of a removed pod are kept until a pod of the same name
  // mounts them again.
  std::string KeptVolume(const std::string& owner, const std::string& pod_name, const std::string& mount) const;
  // The deployments of `owner` of one kind, oldest first.
  std::vector<const Deployment*> List(const std::string& owner, const std::string& kind) const;

 private:
  void tick();
  base::Status save() const;
  base::Status load();

  std::string dir_;
  std::thread ticker_;
  bool stopping_ = false;
  int64_t next_port_ = 30000;
};

// Records as the deployment manager sends them.
base::Json DomainJson(const DomainEntry& d);
base::Json DomainListJson(const std::vector<DomainEntry>& domains);
base::Json PodRecordJson(const Deployment& d);

}  // namespace tw::sim
