// Reading the shared records from the deployment manager's replies.
#include "cmd/shared/records.h"

#include "base/text.h"
#include "cmd/shared/client.h"

namespace tw::cmd {

// --- DomainInfo and the summary cell ---

DomainInfo DomainInfoFromJson(const base::Json& obj) {
  DomainInfo d;
  d.Domain = base::JsonString(obj, "domain");
  d.Port = base::JsonInt(obj, "port");
  d.Kind = base::JsonString(obj, "kind");
  d.Primary = base::JsonBool(obj, "primary");
  d.AccessLog = base::JsonBool(obj, "accessLog");
  d.CORS = base::JsonMember(obj, "cors");
  return d;
}

std::vector<DomainInfo> DomainListFromJson(const base::Json& list) {
  std::vector<DomainInfo> out;
  if (!list.is_array()) return out;
  // An element that is no object still counts as a (blank) row, so that the
  // table shows as many names as the server listed.
  for (const auto& item : list) out.push_back(DomainInfoFromJson(item));
  return out;
}

std::string PrimaryDomain(const std::vector<DomainInfo>& domains) {
  for (const auto& d : domains) {
    if (d.Primary) return d.Domain;
  }
  return "";
}

std::string domainsSummary(const std::vector<DomainInfo>& domains) {
  const std::string primary = PrimaryDomain(domains);
  if (primary.empty()) return "private";
  if (domains.size() < 2) return "https://" + base::Inert(primary);
  return base::Sprintf("https://%s (+%d)", base::Inert(primary), static_cast<int>(domains.size() - 1));
}

// --- The deployments list ---

PodListRecord PodListRecordFromJson(const base::Json& obj) {
  PodListRecord r;
  r.DeploymentID = base::JsonString(obj, "deploymentId");
  r.PodID = base::JsonString(obj, "podId");
  r.PodName = base::JsonString(obj, "podName");
  r.ContainerName = base::JsonString(obj, "containerName");
  r.ContainerID = base::JsonString(obj, "containerId");
  r.VelmoraID = base::JsonString(obj, "velmoraId");
  r.Status = base::JsonString(obj, "status");
  r.ExternalPort = base::JsonInt(obj, "externalPort");
  r.InternalPort = base::JsonInt(obj, "internalPort");
  r.Port = base::JsonInt(obj, "port");
  r.Domains = DomainListFromJson(base::JsonMember(obj, "domains"));
  r.Engine = base::JsonString(obj, "engine");
  r.Server = base::JsonString(obj, "server");
  r.DBHost = base::JsonString(obj, "dbHost");
  r.DBPort = base::JsonInt(obj, "dbPort");
  r.DBName = base::JsonString(obj, "dbName");
  r.DBUser = base::JsonString(obj, "dbUser");
  r.DBPass = base::JsonString(obj, "dbPass");
  return r;
}

namespace {

// Roughly what a record keeps in memory: itself (twice, for the spare room
// of the vector that holds it), the text of its strings, and for CORS
// values copied whole, what the element cost.
size_t recordBytes(const PodListRecord& r, size_t elementCost) {
  size_t n = 2 * sizeof(PodListRecord);
  for (const std::string* s : {&r.DeploymentID, &r.PodID, &r.PodName, &r.ContainerName, &r.ContainerID, &r.VelmoraID,
                               &r.Status, &r.Engine, &r.Server, &r.DBHost, &r.DBName, &r.DBUser, &r.DBPass}) {
    n += s->capacity();
  }
  bool cors = false;
  for (const auto& d : r.Domains) {
    n += sizeof(DomainInfo) + d.Domain.capacity() + d.Kind.capacity();
    cors = cors || !d.CORS.is_null();
  }
  return cors ? n + elementCost : n;
}

}  // namespace

base::Result<std::vector<PodListRecord>> PodRecordsFromReply(const std::string& body) {
  std::vector<PodListRecord> records;
  auto err = base::ForEachListElement(body, {"data", "pods"}, base::ListBudget(body.size()),
                                      [&records](const base::Json& element, size_t cost) -> base::Result<size_t> {
                                        records.push_back(PodListRecordFromJson(element));
                                        return recordBytes(records.back(), cost);
                                      });
  if (err) return *err;
  return records;
}

// --- The list of the user's deployments ---

namespace {
constexpr std::chrono::milliseconds kListTimeout{20000};
}  // namespace

base::Result<DeploymentList> FetchDeployments(config::Config* cfg, bool asDocument,
                                              std::optional<std::chrono::milliseconds> timeout) {
  auto reply = CallExpectingSuccess(
      cfg, timeout.value_or(kListTimeout),
      [](const std::string& baseURL) {
        http::Request req;
        req.method = "GET";
        req.url = baseURL + "/deployments/pod";
        return base::Result<http::Request>(std::move(req));
      },
      ListRefused);
  if (!reply) return reply.error();
  const std::string& body = reply->body;

  // A reply that does not decode because the exchange broke off reports
  // the break.
  auto failed = [&](const base::Error& err) -> base::Error {
    if (reply->brokenOff) return *reply->brokenOff;
    return base::Error::Wrap("failed to parse deployments list", err);
  };
  DeploymentList list;
  if (asDocument) {
    auto document = ListAsJson(body, {"data", "pods"});
    if (!document) return failed(document.error());
    list.document = std::move(*document);
  } else {
    auto records = PodRecordsFromReply(body);
    if (!records) return failed(records.error());
    list.records = std::move(*records);
  }
  return list;
}

}  // namespace tw::cmd
