// Deployments and their build jobs: deploy (JSON or multipart with the
// project archive), job status, sync of new code and settings updates. The
// build is simulated: sources are unpacked into the pod's folder, Git URLs
// and images are only recorded, and the job walks through its statuses with
// build log lines over about two seconds.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "context.h"
#include "platform/platform.h"
#include "podfs.h"

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

// Takes deploy, sync and update requests and turns each into a timed plan of job steps on a
// Deployment in the shared state. A handler checks the request, takes the state lock, places
// sources or changes settings, and describes the outcome in a BuildSource, from which planJob lays
// out the statuses and log lines. A non-empty plan marks a job in progress, and redeployable
// refuses a second one until it is empty. The state lock must be held from looking up a deployment
// until the last use of the pointer or reference to it.
const std::vector<std::string> kTemplates = {"wordpress", "prestashop", "ghost", "nextcloud",
                                             "mediawiki", "matomo",     "gitea", "n8n"};
// Checked after detection, so each name that detectStack returns has to be listed here as well.
const std::vector<std::string> kStacks = {"node", "python", "go", "rust", "dockerfile", "static", "php"};
// The node error message in handleDeploy spells these names out, and wk5 is its default, so change
// them together.
const std::vector<std::string> kNodes = {"wk4", "wk5", "wk9"};

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Pod names become host-name labels: lower case, digits and hyphens.
std::string podLabel(const std::string& name) {
  std::string out;
  for (char c : base::ToLower(base::Trim(name))) {
    // Other characters become a single hyphen, and none at the start: " My_App!! " is trimmed and
    // lowered to "my_app!!", turns into "my-app-", and loses the last hyphen below to give
    // "my-app". A name without letters or digits ends up empty, which the caller refuses.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (ok)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // 63 characters is the DNS limit for one label.
  return out.substr(0, 63);
}

std::string detectStack(const std::string& app) {
  // Archives often wrap the project in one top folder: look inside it.
  std::vector<fs::path> top;
  // With the error code, a folder that cannot be opened counts as empty instead of throwing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(app, ec)) top.push_back(e.path());
  // Steps inside when the one entry is a real folder: an archive holding just shop/package.json is
  // examined in shop. symlink_status does not follow links, so a link to a folder is not entered.
  const fs::path base = top.size() == 1 && fs::is_directory(fs::symlink_status(top[0])) ? top[0] : fs::path(app);
  auto has = [&](const char* f) { return fs::exists(base / f); };
  // The order decides for projects with several markers: a Dockerfile beats package.json, and
  // index.html comes last because many other projects contain one as well.
  if (has("Dockerfile")) return "dockerfile";
  if (has("package.json")) return "node";
  if (has("requirements.txt") || has("pyproject.toml")) return "python";
  if (has("go.mod")) return "go";
  if (has("Cargo.toml")) return "rust";
  if (has("composer.json") || has("index.php")) return "php";
  if (has("index.html")) return "static";
  return "";
}

int64_t defaultPort(const Deployment& d) {
  static const std::map<std::string, int64_t> byName = {
      {"node", 3000}, {"python", 8000}, {"go", 8080},    {"rust", 8080},  {"dockerfile", 8080},
      {"static", 80}, {"php", 80},      {"ghost", 2368}, {"gitea", 3000}, {"n8n", 5678}};
  // Web apps are looked up by template, the rest by stack. Names missing from the table, such as
  // wordpress or the empty stack of an image, fall back to 80.
  const std::string key = d.type == "webapp" ? d.templ : d.stack;
  auto it = byName.find(key);
  return it == byName.end() ? 80 : it->second;
}

// The command the simulated container runs, for its first log lines.
std::string startCommand(const Deployment& d) {
  if (d.stack == "node") {
    std::ifstream in(fs::path(d.root) / "app" / "package.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = base::ParseJson(ss.str());
    if (parsed) {
      // A start script wins over the main entry. With neither, or without a readable package.json,
      // the line becomes "node server.js".
      std::string start = base::JsonString(base::JsonMember(*parsed, "scripts"), "start");
      if (!start.empty()) return start;
      std::string main = base::JsonString(*parsed, "main");
      if (!main.empty()) return "node " + main;
    }
    return "node server.js";
  }
  if (d.stack == "python") return "python app.py";
  if (d.stack == "static" || d.stack == "php") return "web server on /app";
  if (d.type == "image") return d.image;
  if (d.type == "webapp") return d.templ;
  return "/app/start";
}

// What a handler learned about the incoming sources or settings, passed to planJob. A failure here
// does not fail the request: the job is still queued and then ends as failed.
struct BuildSource {
  std::string received;  // first log line: what came in
  std::string failure;   // non-empty: the job fails with this error
  bool build = true;     // false: nothing to compile, only pulled and started
};

// Lays out the job: status changes and log lines at fixed offsets from now.
void planJob(State& st, Deployment& d, const BuildSource& src) {
  // One start time serves all steps, so their offsets stay exact relative to each other.
  const int64_t t0 = NowMs();
  d.status = "queued";
  d.error.clear();
  // Steps and error text of the previous job must go first, or they would mix with the new ones.
  d.plan.clear();
  st.Log(d, "[job] Deployment " + d.id + " queued for pod " + d.pod_name);
  // Steps are appended in call order, so the calls below keep their offsets ascending. An empty
  // status marks a step that brings just a log line.
  auto at = [&](int64_t ms, std::string status, std::string line, std::string error = "") {
    d.plan.push_back(JobStep{t0 + ms, std::move(status), std::move(line), std::move(error)});
  };
  at(300, "", "[build] " + src.received);
  // A failing job gets a short plan that ends at 1400 ms; returning here keeps the container start
  // and the running status out of it.
  if (!src.failure.empty()) {
    at(900, "building", "[build] Preparing build on node " + d.server);
    at(1400, "failed", "[build] ERROR: " + src.failure, src.failure);
    return;
  }
  // Sources pass through a building phase, while images, templates and settings updates go
  // straight to pulling.
  if (src.build) {
    at(500, "building", "[build] Building with the " + d.stack + " stack on node " + d.server);
    at(900, "", "[build] Installing dependencies (simulated)");
    at(1200, "", "[build] Image built: registry.tarnwick.localhost/" + d.pod_name + ":" + d.id);
  } else {
    at(500, "pulling", "[deploy] Pulling " + (d.type == "image" ? d.image : d.engine) + " (simulated)");
  }
  at(1500, "deploying", "[deploy] Starting container " + d.container_name + " on node " + d.server);
  for (const auto& m : d.mounts) at(1600, "", "[deploy] Volume mounted at " + m);
  at(1800, "", "[app] > " + startCommand(d));
  // The last step, two seconds after the start, is the one that brings the running status.
  at(2000, "running",
     "[app] Listening on port " + std::to_string(d.internal_port) + " (published as " +
         std::to_string(d.external_port) + ")");
}

// Common form of the JSON and multipart requests, so handleDeploy can check both alike. Port 0
// means that none was given, and a pod is public unless the request says otherwise.
struct DeployRequest {
  std::string pod_name, type, image, templ, git_url, git_type, stack, node;
  std::string access_token, deploy_key;
  std::vector<std::string> mounts;
  int64_t port = 0;
  bool is_public = true;
  std::string file_name, file;
  bool multipart = false;
};

// A missing part and an empty one both give "", so callers cannot tell them apart.
std::string part(const httplib::Request& req, const char* name) {
  return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

std::optional<DeployRequest> readDeployRequest(const httplib::Request& req, httplib::Response& res) {
  DeployRequest r;
  // The two forms carry different fields: uploads arrive just through multipart, while image and
  // Git settings are read just from JSON. A type sent in the wrong form therefore fails the later
  // check for its missing field.
  if (req.is_multipart_form_data()) {
    r.multipart = true;
    r.pod_name = part(req, "pod_name");
    if (r.pod_name.empty()) r.pod_name = part(req, "name");
    r.type = part(req, "deployment_type");
    r.templ = part(req, "template");
    r.stack = base::ToLower(base::Trim(part(req, "stack")));
    r.node = base::Trim(part(req, "node"));
    long long port = 0;
    // An empty port part is allowed and leaves 0; text that is not a number is refused here, and
    // the range is checked in handleDeploy.
    if (!part(req, "port").empty() && !base::ParseInt64(part(req, "port"), &port)) {
      SendError(res, 400, "port must be a number");
      return std::nullopt;
    }
    r.port = port;
    r.is_public = part(req, "public") != "false";
    // Blank pieces are dropped, so "/data, /logs," gives two mounts.
    for (const auto& m : base::Split(part(req, "mounts"), ",")) {
      if (!base::Trim(m).empty()) r.mounts.push_back(base::Trim(m));
    }
    if (req.has_file("file")) {
      r.file_name = req.get_file_value("file").filename;
      r.file = req.get_file_value("file").content;
    }
    return r;
  }
  auto body = JsonBody(req, res);
  if (!body) return std::nullopt;
  r.pod_name = base::JsonString(*body, "pod_name");
  r.type = base::JsonString(*body, "deployment_type");
  r.image = base::JsonString(*body, "image");
  r.templ = base::JsonString(*body, "template");
  r.git_url = base::JsonString(*body, "git_url");
  r.git_type = base::JsonString(*body, "git_type");
  r.stack = base::ToLower(base::Trim(base::JsonString(*body, "stack")));
  r.node = base::Trim(base::JsonString(*body, "node"));
  r.access_token = base::JsonString(*body, "access_token");
  r.deploy_key = base::JsonString(*body, "deploy_key");
  r.port = base::JsonInt(*body, "port");
  const auto& pub = base::JsonMember(*body, "public");
  // Just a JSON boolean false makes the pod private; a missing member, or the string "false",
  // leaves it public.
  r.is_public = !(pub.is_boolean() && !pub.get<bool>());
  r.mounts = base::JsonStringList(*body, "mounts");
  return r;
}

// Puts an uploaded project or archive into the pod's /app. Returns the first
// build log line, or an error for an archive that cannot be read.
base::Result<std::string> placeSources(const std::string& app, const std::string& file_name, const std::string& bytes) {
  std::error_code ec;
  // The folder is emptied first, so files deleted from the project do not linger from an earlier
  // upload.
  fs::remove_all(app, ec);
  fs::create_directories(app, ec);
  if (LooksLikeArchive(bytes)) {
    auto stats = UnpackArchive(bytes, app);
    if (!stats) return base::Error::Wrap("cannot unpack " + file_name, stats.error());
    std::string line = base::Sprintf("Received %s (%.1f KB): %lld files, %lld directories", file_name,
                                     static_cast<double>(bytes.size()) / 1024.0, static_cast<long long>(stats->files),
                                     static_cast<long long>(stats->dirs));
    if (stats->skipped > 0)
      line += base::Sprintf(", %lld entries skipped (links or unsafe names)", static_cast<long long>(stats->skipped));
    return line;
  }
  // Anything else is kept as it came, under its own name.
  const std::string name =
      CleanPodPath(platform::BaseName(file_name)).empty() ? "source.bin" : platform::BaseName(file_name);
  // Folders in the client's file name are cut off, so the file lands directly in the app folder; a
  // name that CleanPodPath reduces to nothing becomes source.bin.
  std::ofstream(fs::path(app) / name, std::ios::binary) << bytes;
  return "Received " + name + " (not an archive: stored as /app/" + name + ")";
}

// Checks that need no shared state come first, then the lock, the identifiers and the folders. The
// deployment enters the shared map near the end, once its fields are filled, so the returns before
// that leave no entry behind.
void handleDeploy(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  auto r = readDeployRequest(req, res);
  if (!r) return;
  const std::string label = podLabel(r->pod_name);
  if (label.empty()) return SendError(res, 400, "pod_name is required (letters, digits and hyphens)");
  static const std::set<std::string> types = {"file", "image", "webapp", "git_public", "git_private"};
  if (!types.count(r->type)) return SendError(res, 400, "unknown deployment_type " + base::Quote(r->type));
  if (!r->node.empty() && !contains(kNodes, r->node)) {
    return SendError(res, 400, "unknown node '" + r->node + "' (nodes: wk4, wk5, wk9)");
  }
  // Each path is rewritten to a slash plus its cleaned form. The folder code below relies on that
  // leading slash when it strips one character.
  for (auto& m : r->mounts) {
    if (!base::HasPrefix(m, "/") || CleanPodPath(m).empty()) {
      return SendError(res, 400, "mount path " + base::Quote(m) + " must be an absolute path below /");
    }
    m = "/" + CleanPodPath(m);
  }
  if (r->type == "file" && r->file.empty()) return SendError(res, 400, "the file part is missing or empty");
  if (r->type == "image" && base::Trim(r->image).empty()) return SendError(res, 400, "image is required");
  if (r->type == "webapp" && !contains(kTemplates, r->templ)) {
    return SendError(res, 400, "unknown template '" + r->templ + "' (templates: " + base::Join(kTemplates, ", ") + ")");
  }
  // Applies to both Git types through their common prefix; other types skip it.
  if (base::HasPrefix(r->type, "git_") && !base::HasPrefix(r->git_url, "https://") &&
      !base::HasPrefix(r->git_url, "http://") && !base::HasPrefix(r->git_url, "git@")) {
    return SendError(res, 400, "git_url must be an http(s):// or git@ URL");
  }
  // Port 0 passes on purpose: it selects the default port further down.
  if (r->port < 0 || r->port > 65535) return SendError(res, 400, "port must be between 1 and 65535");

  State& st = ctx.state;
  // Held until the handler returns, so the name check and the insertion are one step and two
  // requests of an owner cannot both claim a label.
  std::lock_guard lock(st.mu);
  if (st.PodNameTaken(label, who.velmora_id)) {
    return SendError(res, 409,
                     "a pod named '" + label + "' already exists: change it with tw update, or remove it first");
  }
  auto id = st.NewId("dep-");
  auto pod = st.NewId("pod-");
  auto cid = base::RandomHex(6);
  if (!id || !pod || !cid) return SendError(res, 500, "cannot allocate an identifier");
  auto root = st.MakeRoot(*id);
  if (!root) return SendError(res, 500, root.error().message());

  Deployment d;
  d.id = *id;
  d.pod_id = *pod;
  d.pod_name = label;
  d.owner = who.velmora_id;
  d.kind = "pod";
  d.type = r->type;
  d.image = r->image;
  d.templ = r->templ;
  d.git_url = r->git_url;
  d.git_type = r->git_type;
  d.stack = r->stack;
  d.server = r->node.empty() ? "wk5" : r->node;
  d.mounts = r->mounts;
  d.root = *root;
  // Skips the four characters of "dep-" and takes the next six: for the pod "shop" and the id
  // "dep-a1b2c3d4" the container is "tw-shop-a1b2c3".
  d.container_name = "tw-" + label + "-" + d.id.substr(4, 6);
  d.container_id = *cid;
  d.created_ms = NowMs();
  std::error_code ec;
  fs::create_directories(fs::path(d.root) / "tmp", ec);
  std::vector<std::string> reused;
  for (const auto& m : d.mounts) {
    // The leading slash has to go, because joining a path with an absolute one would discard the
    // root and point at the real file system.
    const fs::path target = fs::path(d.root) / m.substr(1);
    const std::string kept = st.KeptVolume(d.owner, label, m);
    // The parent must exist before the rename below can move a volume into place.
    fs::create_directories(target.parent_path(), ec);
    // A kept volume is moved in just when nothing is at the target yet. With the mounts /data/x
    // and then /data, the first creates /data, so a volume kept for /data stays where it was.
    if (fs::is_directory(kept) && !fs::exists(target)) {
      fs::rename(kept, target, ec);
      if (!ec) reused.push_back(m);
    }
    // Creates an empty volume when none was moved in, and changes nothing when the folder is
    // already there.
    fs::create_directories(target, ec);
  }

  BuildSource src;
  if (d.type == "file") {
    auto line = placeSources(d.root + "/app", r->file_name.empty() ? "upload" : r->file_name, r->file);
    if (!line) {
      fs::remove_all(d.root, ec);
      return SendError(res, 400, line.error().message());
    }
    src.received = *line;
    // A stack named in the request wins; detection fills the gap and needs the sources already in
    // place.
    if (d.stack.empty()) d.stack = detectStack(d.root + "/app");
    // Reported through the job, not as a 400: the pod is created and its log shows why the build
    // failed.
    if (d.stack.empty()) src.failure = "could not detect the stack: add a Dockerfile or pass --stack";
  } else if (d.type == "image") {
    src.received = "Image " + d.image + " (recorded; the stand-in does not pull images)";
    src.build = false;
  } else if (d.type == "webapp") {
    src.received = "WebApp template " + d.templ;
    src.build = false;
  } else {
    // Nothing is fetched, so the app folder is created empty.
    fs::create_directories(fs::path(d.root) / "app", ec);
    src.received = "Repository " + d.git_url + " (recorded; the stand-in does not fetch repositories)";
    // Either credential is enough, and neither is tried against the repository.
    if (d.type == "git_private" && r->access_token.empty() && r->deploy_key.empty()) {
      src.failure = "cannot clone a private repository without --token or --key";
    }
    // With no files to inspect there is nothing to detect from, so a fixed stack lets the job go
    // on.
    if (d.stack.empty()) d.stack = "static";
  }
  // Skipped when a failure is already set, so the first reason is the one reported.
  if (src.failure.empty() && src.build && !contains(kStacks, d.stack)) {
    src.failure = "unsupported stack '" + d.stack + "' (stacks: " + base::Join(kStacks, ", ") + ")";
  }
  // Images and templates have no build stack. It is cleared before the engine and the default port
  // are worked out, so a stack sent along with an image cannot influence its port.
  if (!src.build) d.stack.clear();
  d.engine = d.type == "image" ? "docker" : d.type == "webapp" ? d.templ : d.stack;
  d.internal_port = r->port > 0 ? r->port : defaultPort(d);
  d.external_port = st.AllocatePort();
  // A private pod gets no domain but still has its external port.
  if (r->is_public) {
    auto name = st.FreeDomain(label);
    if (!name) return SendError(res, 500, name.error().message());
    d.domains.push_back(DomainEntry{*name, d.internal_port, "free", true, false, nullptr});
  }
  // The key is read while d is still whole, since the move happens in the assignment. From here on
  // use stored, because d has been moved from.
  Deployment& stored = st.deployments[d.id] = std::move(d);
  // Logged after the insertion, so that the lines go to the stored deployment.
  for (const auto& m : reused) st.Log(stored, "[deploy] Reusing the kept volume for " + m);
  planJob(st, stored, src);
  // 202 says that the job is accepted but not finished; clients follow it through the status
  // route.
  SendOk(res, "Deployment queued", {{"deploymentId", stored.id}, {"status", stored.status}}, 202);
}

// Reads the live deployment, so the caller must hold the state lock.
base::Json statusJson(const Deployment& d) {
  return {{"deploymentId", d.id},
          {"podName", d.pod_name},
          {"containerName", d.container_name},
          {"containerId", d.container_id},
          {"status", d.status},
          {"internalPort", d.internal_port},
          {"externalPort", d.external_port},
          {"domains", DomainListJson(d.domains)},
          {"engine", d.engine},
          {"server", d.server},
          {"error", d.error}};
}

// A deployment that may take a new job now, or nullptr after sending why not.
Deployment* redeployable(Context& ctx, const std::string& ref, const Identity& who, httplib::Response& res) {
  // The pointer leads into the shared state, so callers take the lock before calling and keep it
  // while they use the result.
  Deployment* d = ctx.state.Find(ref, who.velmora_id);
  if (d == nullptr) {
    SendError(res, 404, "deployment '" + ref + "' not found");
    return nullptr;
  }
  if (d->kind != "pod") {
    SendError(res, 400, "'" + ref + "' is an attached " + d->kind + ", not an application pod");
    return nullptr;
  }
  // Steps left in the plan mean an unfinished job; planning another would wipe them.
  if (!d->plan.empty()) {
    SendError(res, 409, "a job is still running for " + d->id + "; wait for it to finish");
    return nullptr;
  }
  return d;
}

// Replaces the sources of an existing pod and queues a new build. The id, ports, domains and
// mounts stay as they are, so the pod keeps its addresses.
void handleSync(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string ref = Param(req, "id");
  if (ref.empty()) return SendError(res, 400, "id is required");
  if (req.body.empty()) return SendError(res, 400, "the body must hold the project as a tar.gz archive");
  std::lock_guard lock(ctx.state.mu);
  Deployment* d = redeployable(ctx, ref, who, res);
  if (d == nullptr) return;
  // This must precede placeSources, which clears the app folder and would store a body that is no
  // archive as a plain file. It follows the lookup, so an unknown id gets 404 whatever the body
  // holds.
  if (!LooksGzipped(req.body)) return SendError(res, 400, "the body must hold the project as a tar.gz archive");
  auto line = placeSources(d->root + "/app", "source.tar.gz", req.body);
  if (!line) return SendError(res, 400, line.error().message());
  if (!Param(req, "template").empty()) d->templ = Param(req, "template");
  // The pod now runs uploaded code, even if it began as an image or a template.
  d->type = "file";
  const std::string detected = detectStack(d->root + "/app");
  BuildSource src;
  src.received =
      "Sync from " + (Param(req, "name").empty() ? std::string("a project") : Param(req, "name")) + ": " + *line;
  // Here the detected stack replaces the old one, since the new code may use another language; if
  // nothing is recognised, the earlier stack stays.
  if (!detected.empty()) d->stack = detected;
  if (d->stack.empty()) src.failure = "could not detect the stack: add a Dockerfile or pass --stack";
  d->engine = d->stack;
  planJob(ctx.state, *d, src);
  SendOk(res, "Sync queued", {{"deploymentId", d->id}, {"status", d->status}}, 202);
}

// Changes the image, template or port without touching the sources. The checks come before the
// first assignment, so a refused request leaves the deployment as it was.
void handleUpdate(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  auto body = JsonBody(req, res);
  if (!body) return;
  const std::string ref = base::JsonString(*body, "deploymentId");
  if (ref.empty()) return SendError(res, 400, "deploymentId is required");
  const std::string image = base::JsonString(*body, "image");
  const std::string templ = base::JsonString(*body, "template");
  const int64_t port = base::JsonInt(*body, "port");
  // A port of zero or less counts as not given. Port -1 alone therefore ends here, while -1
  // together with an image reaches the range check below.
  if (image.empty() && templ.empty() && port <= 0) {
    return SendError(res, 400, "nothing to update: give a template, an image or a port");
  }
  if (port < 0 || port > 65535) return SendError(res, 400, "port must be between 1 and 65535");
  std::lock_guard lock(ctx.state.mu);
  Deployment* d = redeployable(ctx, ref, who, res);
  if (d == nullptr) return;
  // Looks at the current type, before an image in the same request changes it. For pods that are
  // not web apps the template name is stored without this check.
  if (!templ.empty() && d->type == "webapp" && !contains(kTemplates, templ)) {
    return SendError(res, 400, "unknown template '" + templ + "'");
  }
  std::vector<std::string> changes;
  if (!image.empty()) {
    // The pod becomes an image pod whatever it was, so its build stack no longer applies.
    d->type = "image";
    d->image = image;
    d->stack.clear();
    d->engine = "docker";
    changes.push_back("image " + image);
  }
  if (!templ.empty()) {
    d->templ = templ;
    // The type may have just become image above. When both are sent, the engine therefore stays
    // docker and the template is merely recorded.
    if (d->type == "webapp") d->engine = templ;
    changes.push_back("template " + templ);
  }
  if (port > 0) {
    // Must run before internal_port is overwritten, as the old value tells which domains follow
    // the pod's main port. Going from 3000 to 8080, a domain on 3000 moves along and one on 9000
    // stays.
    for (auto& dom : d->domains) {
      if (dom.port == d->internal_port) dom.port = port;
    }
    d->internal_port = port;
    changes.push_back("port " + std::to_string(port));
  }
  BuildSource src;
  src.received = "Settings update: " + base::Join(changes, ", ");
  // No sources are rebuilt, so the plan takes the pulling path.
  src.build = false;
  planJob(ctx.state, *d, src);
  SendOk(res, "Update queued", {{"deploymentId", d->id}, {"status", d->status}}, 202);
}

}  // namespace

// Guarded resolves the account first and passes it on, so handlers look up deployments for that
// owner. The closures refer to ctx, which must outlive the server.
void RegisterDeployRoutes(httplib::Server& svr, Context& ctx) {
  svr.Post("/deployments/pod",
           Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) { handleDeploy(ctx, req, res, who); }));
  svr.Get("/deployments/status", Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) {
            const std::string ref = Param(req, "id");
            // Covers both the lookup and the building of the reply, as statusJson reads the
            // deployment in place.
            std::lock_guard lock(ctx.state.mu);
            Deployment* d = ctx.state.Find(ref, who.velmora_id);
            if (d == nullptr) return SendError(res, 404, "deployment '" + ref + "' not found");
            SendOk(res, "", statusJson(*d));
          }));
  svr.Post("/deployments/sync",
           Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) { handleSync(ctx, req, res, who); }));
  svr.Post("/deployments/update",
           Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) { handleUpdate(ctx, req, res, who); }));
}

}  // namespace tw::sim
