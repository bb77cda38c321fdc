// What the stand-in deployment manager knows, and the ticker that moves it.
#include "state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/random.h"
#include "base/text.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// Keeps the deployments in memory and moves their build jobs forward. Start reads the saved
// records and then launches a ticker thread, which applies due job steps under `mu` and has
// running pods log health checks; Stop ends that thread and saves. The lookup, naming and logging
// methods take no lock themselves, so the caller holds `mu` across the call and for as long as it
// uses a returned pointer.
constexpr size_t kMaxLogLines = 5000;
constexpr int64_t kHeartbeatMs = 5000;
constexpr auto kTickEvery = std::chrono::milliseconds(100);

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

State::~State() { Stop(); }

base::Status State::Start() {
  std::error_code ec;
  fs::create_directories(fs::path(dir_) / "pods", ec);
  if (ec) return base::Error("cannot create state directory " + dir_ + ": " + ec.message());
  // Runs before the ticker exists, so load can fill `deployments` without `mu`. If it fails, no
  // thread is started and a later Stop returns without saving, which leaves the unreadable
  // state.json as it was.
  if (auto err = load()) return err;
  ticker_ = std::thread([this] { tick(); });
  return base::OK;
}

void State::Stop() {
  {
    std::lock_guard lock(mu);
    // A repeated call, such as the destructor's after an explicit Stop, ends here instead of
    // saving again.
    if (stopping_ && !ticker_.joinable()) return;
    stopping_ = true;
  }
  changed.notify_all();
  if (!ticker_.joinable()) return;
  // Joined without holding `mu`, because the ticker has to take the lock again to see `stopping_`;
  // holding it here would deadlock.
  ticker_.join();
  std::lock_guard lock(mu);
  if (auto err = save()) std::fprintf(stderr, "tw-sim: %s\n", err->message().c_str());
}

void State::tick() {
  std::unique_lock lock(mu);
  while (!stopping_) {
    const int64_t now = NowMs();
    for (auto& [id, d] : deployments) {
      // Steps leave strictly from the front: one that is not yet due holds back those behind it,
      // while several overdue ones are applied in a single pass.
      while (!d.plan.empty() && d.plan.front().due_ms <= now) {
        JobStep step = std::move(d.plan.front());
        d.plan.pop_front();
        if (!step.status.empty()) {
          d.status = step.status;
          d.error = step.error;
          // The first health check comes one interval after the start: a pod that turns running at
          // 1000 ms logs it at about 6000 ms. A pod restored from state.json still has 0 here and
          // logs on the first pass.
          if (step.status == "running") d.next_heartbeat_ms = now + kHeartbeatMs;
        }
        if (!step.line.empty()) Log(d, step.line);
      }
      // A running application answers the platform's health checks; the
      // lines give a followed log stream something to show.
      if (d.kind == "pod" && d.status == "running" && d.plan.empty() && now >= d.next_heartbeat_ms) {
        Log(d, "[app] health check: GET / 200 OK");
        d.next_heartbeat_ms = now + kHeartbeatMs;
      }
    }
    // Gives up `mu` while waiting, so other threads can work. A notify from Log may end the wait
    // early, which is harmless because steps are compared with the clock.
    changed.wait_for(lock, kTickEvery);
  }
}

// Tries the map key first, then scans for a pod ID or pod name. A deployment of another owner
// gives nullptr, just like an unknown one.
Deployment* State::Find(const std::string& ref, const std::string& owner) {
  if (ref.empty()) return nullptr;
  auto it = deployments.find(ref);
  if (it != deployments.end() && it->second.owner == owner) return &it->second;
  for (auto& [id, d] : deployments) {
    if (d.owner == owner && (d.pod_id == ref || d.pod_name == ref)) return &d;
  }
  return nullptr;
}

bool State::PodNameTaken(const std::string& name, const std::string& owner) const {
  for (const auto& [id, d] : deployments) {
    if (d.owner == owner && d.pod_name == name) return true;
  }
  return false;
}

bool State::DomainTaken(const std::string& domain) const {
  for (const auto& [id, d] : deployments) {
    for (const auto& e : d.domains) {
      if (base::EqualFold(e.domain, domain)) return true;
    }
  }
  return false;
}

// Checks a candidate against deployment IDs and pod IDs alike, since Find accepts either. The
// result is not reserved, so the caller must store it before letting go of `mu`.
base::Result<std::string> State::NewId(const std::string& prefix) {
  for (;;) {
    auto body = base::RandomFromAlphabet(10, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (!body) return body.error();
    std::string id = prefix + *body;
    bool used = deployments.count(id) > 0;
    for (const auto& [k, d] : deployments) used = used || d.pod_id == id;
    if (!used) return id;
  }
}

// Only counts up, so a removed deployment's port is not handed out again in the same run; load
// moves the counter past the saved ports.
int64_t State::AllocatePort() { return next_port_++; }

base::Result<std::string> State::FreeDomain(const std::string& pod_name) {
  for (;;) {
    auto tag = base::RandomFromAlphabet(4, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (!tag) return tag.error();
    std::string name = pod_name + "-" + *tag + "." + kFreeZone;
    if (!DomainTaken(name)) return name;
  }
}

void State::Log(Deployment& d, const std::string& line) {
  d.logs.push_back(LogLine{NowMs(), line});
  // Counts dropped lines too, so the oldest kept line has number `log_end - logs.size()`: after
  // 5003 lines in a new deployment, 5000 are kept and the oldest is number 3.
  d.log_end++;
  while (d.logs.size() > kMaxLogLines) d.logs.pop_front();
  changed.notify_all();
}

base::Result<std::string> State::MakeRoot(const std::string& id) {
  fs::path root = fs::path(dir_) / "pods" / id;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return base::Error("cannot create pod folder: " + ec.message());
  return root.string();
}

std::string State::KeptVolume(const std::string& owner, const std::string& pod_name, const std::string& mount) const {
  // The leading slashes must go, because joining a path with an absolute one discards the left
  // side. "/data/db" thus ends up below the pod's own folder as data/db.
  return (fs::path(dir_) / "volumes" / owner / pod_name / mount.substr(mount.find_first_not_of('/'))).string();
}

std::vector<const Deployment*> State::List(const std::string& owner, const std::string& kind) const {
  std::vector<const Deployment*> out;
  for (const auto& [id, d] : deployments) {
    if (d.owner == owner && d.kind == kind) out.push_back(&d);
  }
  std::sort(out.begin(), out.end(), [](const Deployment* a, const Deployment* b) {
    // The ID breaks ties between equal creation times, as std::sort does not keep the order of
    // equal elements.
    return a->created_ms != b->created_ms ? a->created_ms < b->created_ms : a->id < b->id;
  });
  return out;
}

base::Json DomainJson(const DomainEntry& d) {
  base::Json j = {
      {"domain", d.domain}, {"port", d.port}, {"kind", d.kind}, {"primary", d.primary}, {"accessLog", d.access_log}};
  if (!d.cors.is_null()) j["cors"] = d.cors;
  return j;
}

base::Json DomainListJson(const std::vector<DomainEntry>& domains) {
  base::Json list = base::Json::array();
  for (const auto& d : domains) list.push_back(DomainJson(d));
  return list;
}

base::Json PodRecordJson(const Deployment& d) {
  base::Json j = {
      {"deploymentId", d.id},
      {"podId", d.pod_id},
      {"podName", d.pod_name},
      {"containerName", d.container_name},
      {"containerId", d.container_id},
      {"velmoraId", d.owner},
      {"status", d.status},
      {"externalPort", d.external_port},
      {"internalPort", d.internal_port},
      {"port", d.internal_port},
      {"domains", DomainListJson(d.domains)},
      {"engine", d.engine},
      {"server", d.server},
  };
  if (!d.parent_deployment_id.empty()) j["parentDeploymentId"] = d.parent_deployment_id;
  if (!d.parent_db_id.empty()) j["parentDbId"] = d.parent_db_id;
  if (!d.db_host.empty()) j["dbHost"] = d.db_host;
  if (d.db_port != 0) j["dbPort"] = d.db_port;
  if (!d.db_name.empty()) j["dbName"] = d.db_name;
  if (!d.db_user.empty()) j["dbUser"] = d.db_user;
  if (!d.db_pass.empty()) j["dbPass"] = d.db_pass;
  return j;
}

}  // namespace tw::sim
