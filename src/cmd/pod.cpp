// The pod command: dispatch to the list, removal and lifecycle actions, and
// the removal itself with its short or detailed report.
#include "cmd/pod.h"

#include <chrono>
#include <iostream>

#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/records.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::seconds kPodDeleteTimeout{30};

// Strict member reads for the removal reply: an absent or null member leaves
// the zero value, any other type makes the whole reply undecodable.
bool readString(const base::Json& obj, const char* key, std::string* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

bool readBool(const base::Json& obj, const char* key, bool* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  *out = v.get<bool>();
  return true;
}

bool readInt(const base::Json& obj, const char* key, int64_t* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_number_integer()) return false;
  *out = base::JsonInt(obj, key);
  return true;
}

bool readStrings(const base::Json& obj, const char* key, std::vector<std::string>* out) {
  const base::Json& v = base::JsonMember(obj, key);
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    out->push_back(item.get<std::string>());
  }
  return true;
}

bool decodeDeletedPod(const base::Json& obj, DeletedPodDetail* out) {
  if (obj.is_null()) return true;
  if (!obj.is_object()) return false;
  return readString(obj, "podId", &out->PodID) && readString(obj, "podName", &out->PodName) &&
         readString(obj, "type", &out->Type) && readStrings(obj, "domainsRemoved", &out->DomainsRemoved) &&
         readStrings(obj, "domainsKept", &out->DomainsKept) && readBool(obj, "volumeDeleted", &out->VolumeDeleted);
}

// The name of the pod or deployment `id`, from the list of the user's
// deployments; empty when the list cannot tell (the question then goes
// without it).
std::string podNameOf(config::Config* cfg, const std::string& id) {
  auto list = FetchDeployments(cfg);
  if (!list) return "";
  for (const auto& r : list->records) {
    if (r.DeploymentID == id || r.PodID == id) return r.PodName;
  }
  return "";
}

// Asks on the terminal before anything is removed: true only for "y" or
// "yes" (any letter case); the end of the input is a no.
bool removalConfirmed(const std::string& id, const std::string& name, bool cascade, bool volumes) {
  std::string question = "Delete deployment " + base::Inert(id);
  if (!name.empty()) question += " (" + base::Inert(name) + ")";
  if (cascade) question += " and its attached services";
  if (volumes) question += ", volumes included";
  std::cerr << question << "? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cerr << "\n";
    return false;
  }
  answer = base::ToLower(base::Trim(answer));
  return answer == "y" || answer == "yes";
}

}  // namespace

bool DecodePodDeleteResponse(const std::string& text, PodDeleteResponse* out) {
  *out = PodDeleteResponse{};
  auto parsed = base::ParseJson(text);
  if (!parsed) return false;
  const base::Json& root = *parsed;
  if (root.is_null()) return true;
  if (!root.is_object()) return false;
  if (!readBool(root, "success", &out->Success) || !readString(root, "message", &out->Message)) return false;
  const base::Json& data = base::JsonMember(root, "data");
  if (data.is_null()) return true;
  if (!data.is_object()) return false;
  if (!readString(data, "targetId", &out->TargetID) || !readInt(data, "deletedCount", &out->DeletedCount) ||
      !readBool(data, "networkDeleted", &out->NetworkDeleted)) {
    return false;
  }
  const base::Json& pods = base::JsonMember(data, "deletedPods");
  if (pods.is_null()) return true;
  if (!pods.is_array()) return false;
  for (const auto& item : pods) {
    DeletedPodDetail d;
    if (!decodeDeletedPod(item, &d)) return false;
    out->DeletedPods.push_back(std::move(d));
  }
  return true;
}

std::string PodDeleteQuery(const std::string& id, bool cascade, bool volumes) {
  // The deployment manager reads the ID under one of four names; all four go.
  return base::FormEncode({
      {"cascade", {cascade ? "true" : "false"}},
      {"deploymentId", {id}},
      {"id", {id}},
      {"name", {id}},
      {"pod_id", {id}},
      {"volumes", {volumes ? "true" : "false"}},
  });
}

void printPodUsage(std::ostream& out) {
  out << "Usage:\n"
         "  tw pod ls                            List pods\n"
         "  tw pod rm <ID> [-a|--all] [-v]       Remove pod (and attached services with -a/--cascade)\n"
         "  tw pod start|stop|restart <ID>       Manage pod container lifecycle\n"
         "Flags:\n"
         "  --json                               ls: the list as JSON\n"
         "  -v, --volumes                        rm: the pod's volumes too\n"
         "  -y, --yes                            rm: no question first (also -f, --force)\n";
}

const std::vector<FlagSpec>& PodDeleteFlags() {
  static const std::vector<FlagSpec> flags = {
      {{"-a", "--all", "--cascade"}}, {{"-v", "--volumes"}}, {{"-y", "--yes"}}, {{"-f", "--force"}}};
  return flags;
}

base::Status RunPod(const std::vector<std::string>& words) {
  // The list, removal and the lifecycle actions run on their own; what is
  // left is the word "help" and one that names nothing.
  printPodUsage();
  if (words.empty() || words[0] == "help") return base::OK;
  return base::Error("unknown pod subcommand " + base::Quote(words[0]));
}

base::Status RunPodDelete(const std::vector<std::string>& words) {
  // At a terminal removal asks first, unless -y/--yes (or --force, kept
  // for habit's sake) says not to; scripts are never asked.
  if (auto err = CheckFlags(words, PodDeleteFlags())) return err;
  bool cascade = false;
  bool volumes = false;
  bool asked = platform::IsTerminal(0);
  for (const auto& given : GivenFlags(words, PodDeleteFlags())) {
    if (given.Is("--all")) cascade = true;
    if (given.Is("--volumes")) volumes = true;
    if (given.Is("--yes") || given.Is("--force")) asked = false;
  }
  // After "--" even a word such as "--yes" is the ID.
  const std::vector<std::string> plain = PlainWords(words, PodDeleteFlags(), LoneDash::Ignored);
  const bool idGiven = !plain.empty();
  std::string id = idGiven ? plain.front() : std::string();
  if (idGiven) {
    if (auto err = RefuseEmptyID(id)) return err;
  } else {
    id = config::FindDeploymentID("");
  }
  if (id.empty()) return base::Error("pod ID or deployment ID is required (usage: tw rm <ID> [-a] [-v])");

  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;
  if (asked && !removalConfirmed(id, podNameOf(cfg, id), cascade, volumes)) {
    return base::Error("not deleted: the question was not answered yes");
  }

  const std::string query = PodDeleteQuery(id, cascade, volumes);
  auto reply = CallExpectingSuccess(
      cfg, kPodDeleteTimeout,
      [&](const std::string& base_url) -> base::Result<http::Request> {
        http::Request req;
        req.method = "DELETE";
        req.url = base_url + "/deployments/pod?" + query;
        return req;
      },
      RefusedAs("delete failed"));
  if (!reply) return reply.error();
  const std::string& body = reply->body;

  PodDeleteResponse parsed;
  if (!DecodePodDeleteResponse(body, &parsed) || parsed.DeletedCount < 1) {
    std::cout << base::Sprintf("Pod '%s' deleted successfully.\n", id);
    return base::OK;
  }
  std::string out;
  for (const auto& pod : parsed.DeletedPods) {
    out += base::Sprintf("Pod '%s' (%s) deleted successfully.\n", base::Inert(pod.PodName), base::Inert(pod.PodID));
  }
  if (parsed.NetworkDeleted) out += "Isolated bridge network pruned.\n";
  std::cout << out;
  return base::OK;
}

}  // namespace tw::cmd
