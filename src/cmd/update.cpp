// The update command: a code sync of the project directory, or a settings
// update of a deployment named anywhere.
#include "cmd/update.h"

#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/catalog.h"
#include "cmd/shared/client.h"
#include "cmd/shared/deploy_job.h"
#include "cmd/shared/project_payload.h"
#include "cmd/shared/upload.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// The settings update is a JSON call, bounded as a whole; the code upload
// is a transfer (kTransferLimits).
const auto kRemoteLimits = http::TimeLimits::Exchange(std::chrono::milliseconds(60000));

struct UpdateWords {
  std::string ref;
  bool refGiven = false;  // a reference word stood in the words, even an empty one
  std::string templateName;
  std::string image;
  int64_t port = 0;
  bool dryRun = false;
  bool detach = false;
  bool nulList = false;   // -z, with --dry-run
  bool jsonList = false;  // --json, with --dry-run
};

UpdateWords parseUpdateWords(const std::vector<std::string>& words) {
  UpdateWords u;
  for (const auto& given : GivenFlags(words, UpdateFlags())) {
    if (given.Is("--template")) u.templateName = given.value;
    if (given.Is("--image")) u.image = given.value;
    if (given.Is("--port")) u.port = ParsePort(given.value);
    if (given.Is("--dry-run")) u.dryRun = true;
    if (given.Is("--detach")) u.detach = true;
    if (given.Is("-z")) u.nulList = true;
    if (given.Is("--json")) u.jsonList = true;
  }
  const auto plain = PlainWords(words, UpdateFlags());
  if (!plain.empty()) {
    u.ref = plain.front();
    u.refGiven = true;
  }
  return u;
}

bool hasEntries(const std::string& dir) {
  auto names = platform::ListDir(dir);
  return names && !names->empty();
}

// Runs one request through the failover executor and hands the reply on as a
// deploy reply.
base::Status sendUpdate(config::Config* cfg, http::TimeLimits limits, const RequestBuilder& build,
                        const std::string& projectDir, bool detach) {
  auto reply = ExecuteWithFailover(cfg, limits, build);
  if (!reply) return reply.error();
  base::Status st = handleDeployResponse(cfg, *reply->response, reply->baseURL, false, projectDir, detach);
  reply->response->Close();
  return st;
}

}  // namespace

void printUpdateUsage(std::ostream& out) {
  out << "Usage: tw update [DeploymentID|Name] [flags]\n"
         "Flags:\n"
         "  -t, --template=<tpl>      Override webapp template\n"
         "  -p, --port=<port>         Override internal port\n"
         "      --image=<image>       Update container registry image\n"
         "      --detach              Submit and return without waiting for the build\n"
         "      --dry-run             List what a code sync would pack; send nothing\n"
         "      --json                With --dry-run: the list as a JSON array\n"
         "  -z                        With --dry-run: names unquoted, each ended by a NUL byte\n";
}

std::string UpdateSyncQuery(const std::string& deploymentRef, const std::string& projectDir,
                            const std::string& templateName) {
  std::string name = base::TrimRightChars(projectDir, "/");
  name = platform::BaseName(name.empty() ? projectDir : name);
  std::string q = "id=" + base::QueryEscape(deploymentRef) + "&name=" + base::QueryEscape(name);
  if (!templateName.empty()) q += "&template=" + base::QueryEscape(templateName);
  return q;
}

const std::vector<FlagSpec>& UpdateFlags() {
  static const std::vector<FlagSpec> flags = {{{"-t", "--template"}, true, true, true, KnownTemplates()},
                                              {{"--image"}, true},
                                              {{"-p", "--port"}, true},
                                              {{"--detach"}},
                                              {{"--dry-run"}},
                                              {{"-z"}, false, true, false},
                                              {{"--json"}, false, true, false}};
  return flags;
}

base::Status RunUpdate(const std::vector<std::string>& words) {
  UpdateWords u = parseUpdateWords(words);
  // -z and --json only shape a dry run's list.
  std::vector<FlagSpec> flags = UpdateFlags();
  if (!u.dryRun) flags.resize(flags.size() - 2);
  if (auto err = CheckFlags(words, flags)) return err;
  if (u.refGiven) {
    if (auto err = RefuseEmptyID(u.ref)) return err;
  } else {
    u.ref = config::FindDeploymentID("");
  }

  auto cwd = platform::CurrentDir();
  if (cwd && u.image.empty() && hasEntries(*cwd)) {
    const std::string local = config::FindDeploymentID(*cwd);
    if (!local.empty() && local == u.ref) {
      if (u.dryRun) {
        auto format = DryRunFormat(u.nulList, u.jsonList);
        if (!format) return format.error();
        auto entries = CollectProject(*cwd);
        if (!entries) return entries.error();
        PrintPackEntries(*entries, *format);
        return base::OK;
      }
      return runUpdateSync(u.ref, *cwd, u.templateName, u.detach);
    }
  }
  if (u.dryRun && !u.ref.empty()) {
    return base::Error("--dry-run lists the files a code sync packs; this update sends no code");
  }
  if (!u.ref.empty()) return runUpdateRemote(u.ref, u.templateName, u.image, u.port, u.detach);
  printUpdateUsage();
  return base::Error("deployment ID is required (or run inside a project directory with .tw-deployment-id)");
}

base::Status runUpdateSync(const std::string& deploymentRef, const std::string& projectDir,
                           const std::string& templateName, bool detach) {
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &*loaded : nullptr;
  // The ignore and environment files are honoured when present, not created.
  // The tree is walked before anything is sent (an unreadable folder or file
  // stops the sync here, before the pod loses it), then packed while it is
  // sent, as a deploy's payload is.
  auto entries = CollectProject(projectDir);
  if (!entries) return entries.error();
  ProjectPayload payload(std::move(*entries));
  // The payload alone, no form around it.
  return SendUpload(cfg,
                    {.pathAndQuery = "/deployments/sync?" + UpdateSyncQuery(deploymentRef, projectDir, templateName),
                     .contentType = "application/gzip",
                     .head = "",
                     .tail = "",
                     .payload = payload,
                     .jsonOutput = false,
                     .projectDir = projectDir,
                     .detach = detach});
}

base::Status runUpdateRemote(const std::string& deploymentRef, const std::string& templateName,
                             const std::string& image, int64_t port, bool detach) {
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &*loaded : nullptr;
  base::Json fields = {{"deploymentId", deploymentRef}};
  if (!templateName.empty()) fields["template"] = templateName;
  if (!image.empty()) fields["image"] = image;
  if (port > 0) fields["port"] = port;
  const std::string body = base::DumpJson(fields);
  return sendUpdate(cfg, kRemoteLimits, JsonPost("/deployments/update", body), "", detach);
}

}  // namespace tw::cmd
