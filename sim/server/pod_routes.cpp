// Pods after their deploy: category lists, attaching databases and database
// UIs with generated credentials, removal (with cascade and volumes) and the
// start / stop / restart actions.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "base/random.h"
#include "base/text.h"
#include "context.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// Lists a caller's deployments, attaches databases and their UIs, and removes, starts, stops or
// restarts what is there. RegisterPodRoutes binds each path to a handler, which gets the caller's
// Identity and passes its id to the lookups. The handlers share the deployments in ctx.state and
// hold its mutex from the first lookup until the reply is built. Attaching copies a catalog
// entry's port into a new Deployment that points at its parent by id, and removal follows those
// ids to find what depends on the target.
struct Engine {
  int64_t port;
  std::vector<std::string> ui_for;  // for UIs: the database engines they manage
};

// The keys are the names an attach request may give, and they are stored as the deployment's
// engine. The lists in kUIs have to spell them the same way, because handleAttach compares the
// two.
const std::map<std::string, Engine> kDatabases = {{"shared-mariadb", {3306, {}}},
                                                  {"mariadb", {3306, {}}},
                                                  {"postgres", {5432, {}}},
                                                  {"mongodb", {27017, {}}},
                                                  {"valkey", {6379, {}}}};
const std::map<std::string, Engine> kUIs = {{"phpmyadmin", {80, {"mariadb", "shared-mariadb"}}},
                                            {"pgadmin", {80, {"postgres"}}},
                                            {"mongo-express", {8081, {"mongodb"}}},
                                            {"redis-commander", {8081, {"valkey"}}}};

// The map is ordered, so the names come out sorted, as in "mariadb, mongodb, postgres,
// shared-mariadb, valkey".
std::string names(const std::map<std::string, Engine>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return base::Join(out, ", ");
}

void sendList(Context& ctx, httplib::Response& res, const Identity& who, const std::string& kind) {
  // List hands out pointers into the shared state, so the lock has to last until every record has
  // been turned into JSON.
  std::lock_guard lock(ctx.state.mu);
  base::Json pods = base::Json::array();
  for (const Deployment* d : ctx.state.List(who.velmora_id, kind)) pods.push_back(PodRecordJson(*d));
  // Taken before the list is moved into the reply, after which its size can no longer be relied
  // on.
  const size_t count = pods.size();
  SendOk(res, "", {{"velmoraId", who.velmora_id}, {"pods", std::move(pods)}, {"count", count}});
}

std::string secret(size_t n) {
  auto s = base::RandomAlphanumeric(n);
  return s ? *s : std::string();
}

std::string dbIdentifier(const std::string& pod_name) {
  std::string out;
  // "my-shop" becomes "my_shop", so the database name needs no quoting for its dashes.
  for (char c : pod_name) out += c == '-' ? '_' : c;
  return out.substr(0, 48);
}

void handleAttach(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  auto body = JsonBody(req, res);
  if (!body) return;
  const std::string ref = base::Trim(base::JsonString(*body, "deploymentId"));
  // Trimming and lower-casing let " Postgres " match the catalog key "postgres".
  const std::string name = base::ToLower(base::Trim(base::JsonString(*body, "name")));
  const std::string type = base::ToLower(base::Trim(base::JsonString(*body, "type")));
  if (type != "db" && type != "dbui") return SendError(res, 400, "type must be db or dbui");
  const auto& catalog = type == "db" ? kDatabases : kUIs;
  auto engine = catalog.find(name);
  if (engine == catalog.end()) {
    return SendError(res, 400, "unsupported " + type + " '" + name + "' (supported: " + names(catalog) + ")");
  }
  State& st = ctx.state;
  // Held to the end, so that the check for a taken name and the insertion are one step. Otherwise
  // two equal requests could both pass the check.
  std::lock_guard lock(st.mu);
  Deployment* parent = st.Find(ref, who.velmora_id);
  if (parent == nullptr) return SendError(res, 404, "deployment '" + ref + "' not found");
  // A database needs an application pod as its parent and a UI needs a database, so the chain is
  // pod, db, dbui and nothing attaches to a UI.
  const std::string want = type == "db" ? "pod" : "db";
  if (parent->kind != want) {
    return SendError(res, 400,
                     type == "db" ? "a database attaches to an application pod; '" + ref + "' is not one"
                                  : "a DB UI attaches to a database deployment; '" + ref + "' is not one");
  }
  if (type == "dbui") {
    const auto& ok = engine->second.ui_for;
    // The parent's engine decides: phpmyadmin on a postgres database matches neither of its two
    // engines and gets 422.
    if (std::find(ok.begin(), ok.end(), parent->engine) == ok.end()) {
      return SendError(res, 422, name + " cannot manage a " + parent->engine + " database");
    }
  }
  // Postgres on pod "shop" becomes "shop-postgres", and pgadmin on that becomes
  // "shop-postgres-pgadmin". The name is fixed by parent and engine, so attaching the same engine
  // twice ends in the 409 below, while different engines can sit side by side.
  const std::string pod_name = parent->pod_name + "-" + name;
  if (st.PodNameTaken(pod_name, who.velmora_id)) {
    return SendError(res, 409, parent->pod_name + " already has " + name + " attached (" + pod_name + ")");
  }
  auto id = st.NewId("dep-");
  auto pod = st.NewId("pod-");
  auto cid = base::RandomHex(6);
  // All three results are checked before any is dereferenced and before a folder is made.
  if (!id || !pod || !cid) return SendError(res, 500, "cannot allocate an identifier");
  auto root = st.MakeRoot(*id);
  if (!root) return SendError(res, 500, root.error().message());

  Deployment d;
  d.id = *id;
  d.pod_id = *pod;
  d.pod_name = pod_name;
  d.owner = who.velmora_id;
  d.kind = type;
  d.type = type;
  d.engine = name;
  d.server = parent->server;
  d.root = *root;
  d.created_ms = NowMs();
  // Takes up to six characters of the id after the first four, which is the length of "dep-".
  d.container_name = "tw-" + pod_name + "-" + d.id.substr(4, 6);
  d.container_id = *cid;
  d.internal_port = engine->second.port;
  d.status = "running";
  if (type == "db") {
    d.parent_deployment_id = parent->id;
    // shared-mariadb has one fixed host whatever the pod, while the others get a host of their
    // own, such as "shop-postgres.internal".
    d.db_host = name == "shared-mariadb" ? "shared-mariadb.internal" : pod_name + ".internal";
    d.db_port = engine->second.port;
    // valkey gets no database name, and its user is the fixed "default" instead of a generated
    // one.
    if (name != "valkey") d.db_name = dbIdentifier(parent->pod_name);
    d.db_user = name == "valkey" ? "default" : "u_" + base::ToLower(secret(8));
    d.db_pass = secret(24);
    std::error_code ec;
    fs::create_directories(fs::path(d.root) / "var" / "lib" / name, ec);
  } else {
    d.parent_db_id = parent->id;
    // A UI keeps two links: parent_db_id to its database and, here, the id of the pod above that
    // database. handleDelete uses the first to cascade and the second to tell whether the pod's
    // group still has members.
    d.parent_deployment_id = parent->parent_deployment_id;
    d.external_port = st.AllocatePort();
    d.db_user = "admin";
    d.db_pass = secret(20);
    auto domain = st.FreeDomain(pod_name);
    if (!domain) return SendError(res, 500, domain.error().message());
    d.domains.push_back(DomainEntry{*domain, d.internal_port, "free", true, false, nullptr});
  }
  // std::move is only a cast, so d.id is still intact when it is used as the key. After the
  // assignment d is spent, which is why the rest works on stored.
  Deployment& stored = st.deployments[d.id] = std::move(d);
  st.Log(stored, "[deploy] " + name + " attached to " + parent->pod_name + " (" + parent->id + ")");
  st.Log(stored, "[app] " + name + " ready on port " + std::to_string(stored.internal_port));
  SendOk(res, name + " attached", PodRecordJson(stored), 201);
}

// Moves a removed pod's volumes aside so that a later pod of the same name
// finds its data again.
void keepVolumes(State& st, const Deployment& d) {
  std::error_code ec;
  for (const auto& m : d.mounts) {
    // Dropping the leading "/" matters: joining an absolute path to d.root would discard the root
    // and yield the mount path on the host. "/data" becomes "data" below the root.
    const fs::path from = fs::path(d.root) / m.substr(1);
    const fs::path to = st.KeptVolume(d.owner, d.pod_name, m);
    // A mount without a folder is passed over before the removal below, so an earlier kept copy
    // survives.
    if (!fs::is_directory(from)) continue;
    // The older copy goes first because a rename onto a directory with content fails. The parent
    // folder is made because rename does not create it.
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
  }
}

void handleDelete(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string ref = FirstParam(req, {"id", "deploymentId", "pod_id", "name"});
  if (ref.empty()) return SendError(res, 400, "id is required");
  const bool cascade = Param(req, "cascade") == "true";
  const bool volumes = Param(req, "volumes") == "true";
  State& st = ctx.state;
  std::lock_guard lock(st.mu);
  Deployment* target = st.Find(ref, who.velmora_id);
  if (target == nullptr) return SendError(res, 404, "deployment '" + ref + "' not found");

  // The target first, then (with cascade) its databases, then the UIs of any
  // database that goes.
  std::vector<std::string> doomed = {target->id};
  if (cascade) {
    for (const auto& [id, d] : st.deployments) {
      if (d.owner == who.velmora_id && d.parent_deployment_id == target->id && d.kind == "db") doomed.push_back(id);
    }
    // The set holds the target too, so a cascade from a database finds its UIs even though the
    // loop above added nothing. For a pod "shop" it leads from "shop" to "shop-postgres" and on to
    // "shop-postgres-pgadmin".
    const std::set<std::string> dbs(doomed.begin(), doomed.end());
    for (const auto& [id, d] : st.deployments) {
      if (d.owner == who.velmora_id && d.kind == "dbui" && dbs.count(d.parent_db_id)) doomed.push_back(id);
    }
  }
  // The id of the pod at the top of the group. It is copied now because the loop below erases the
  // target.
  const std::string group = target->kind == "pod" ? target->id : target->parent_deployment_id;

  base::Json pods = base::Json::array();
  for (const auto& id : doomed) {
    Deployment& d = st.deployments.at(id);
    base::Json removed = base::Json::array();
    for (const auto& dom : d.domains) removed.push_back(dom.domain);
    // Volumes are kept for application pods only. Databases and UIs lose their data even without
    // volumes=true, including when a cascade removes them.
    const bool dropVolumes = volumes || d.kind != "pod";
    // Has to run before remove_all, which deletes the folder the volumes are moved out of.
    if (!dropVolumes) keepVolumes(st, d);
    // The entry copies what it needs, since d refers to a record that is erased at the end of this
    // round. A pod reports volumeDeleted only if it had mounts; the other kinds always do.
    base::Json entry = {{"podId", d.pod_id},
                        {"podName", d.pod_name},
                        {"type", d.kind},
                        {"volumeDeleted", dropVolumes && (d.kind != "pod" || !d.mounts.empty())}};
    if (!removed.empty()) entry["domainsRemoved"] = removed;
    pods.push_back(entry);
    std::error_code ec;
    fs::remove_all(d.root, ec);
    st.deployments.erase(id);
  }
  bool groupLeft = false;
  // The group lives on while its pod or anything pointing at that pod remains. Removing a pod
  // without cascade while a database is attached therefore reports networkDeleted as false.
  for (const auto& [id, d] : st.deployments) groupLeft = groupLeft || id == group || d.parent_deployment_id == group;
  // Wakes threads waiting on the state, so that they can notice the removal.
  st.changed.notify_all();
  const size_t count = pods.size();
  SendOk(
      res, base::Sprintf("%zu deployment(s) removed", count),
      {{"targetId", ref}, {"deletedCount", count}, {"deletedPods", std::move(pods)}, {"networkDeleted", !groupLeft}});
}

void handleLifecycle(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who,
                     const std::string& action) {
  const std::string ref = Param(req, "id");
  if (ref.empty()) return SendError(res, 400, "id is required");
  State& st = ctx.state;
  std::lock_guard lock(st.mu);
  Deployment* d = st.Find(ref, who.velmora_id);
  if (d == nullptr) return SendError(res, 404, "deployment '" + ref + "' not found");
  // A plan that is not empty blocks all three actions, stop included.
  if (!d->plan.empty()) return SendError(res, 409, "a job is still running for " + d->id + "; wait for it to finish");
  if (d->status == "failed" && action != "stop") {
    return SendError(res, 409, "the last build of " + d->id + " failed: deploy again or run tw update");
  }
  std::string message;
  if (action == "stop") {
    // Stopping a stopped pod succeeds and writes no log lines, and so does starting a running one,
    // so a client may repeat either request.
    if (d->status == "stopped") {
      message = d->pod_name + " is already stopped";
    } else {
      st.Log(*d, "[app] Received SIGTERM, shutting down");
      st.Log(*d, "[deploy] Container " + d->container_name + " stopped");
      d->status = "stopped";
      message = d->pod_name + " stopped";
    }
  } else if (action == "start" && d->status == "running") {
    message = d->pod_name + " is already running";
  } else {
    // The shutdown line belongs only to a pod that was running. Restarting a stopped one logs the
    // same lines as a start.
    if (action == "restart" && d->status == "running") st.Log(*d, "[app] Received SIGTERM, shutting down");
    st.Log(*d, "[deploy] Container " + d->container_name + " started");
    st.Log(*d, "[app] Listening on port " + std::to_string(d->internal_port));
    d->status = "running";
    // Counts five seconds from now and replaces whatever time was left over from before.
    d->next_heartbeat_ms = NowMs() + 5000;
    message = d->pod_name + (action == "restart" ? " restarted" : " started");
  }
  SendOk(res, message, {{"deploymentId", d->id}, {"status", d->status}});
}

}  // namespace

void RegisterPodRoutes(httplib::Server& svr, Context& ctx) {
  for (const char* kind : {"pod", "db", "dbui"}) {
    // kind points to a string literal, so the copy in the lambda outlives this loop. ctx is held
    // by reference and has to outlive the server.
    svr.Get(std::string("/deployments/") + kind,
            Guarded(ctx, [&ctx, kind](const auto&, auto& res, const Identity& who) { sendList(ctx, res, who, kind); }));
  }
  svr.Post("/deployments/attach",
           Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) { handleAttach(ctx, req, res, who); }));
  // Databases and UIs are removed through this path as well: handleDelete looks the target up by
  // reference and does not check its kind.
  svr.Delete("/deployments/pod", Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) {
               handleDelete(ctx, req, res, who);
             }));
  for (const char* action : {"start", "stop", "restart"}) {
    svr.Post(std::string("/deployments/") + action,
             Guarded(ctx, [&ctx, action](const auto& req, auto& res, const Identity& who) {
               handleLifecycle(ctx, req, res, who, action);
             }));
  }
}

}  // namespace tw::sim
