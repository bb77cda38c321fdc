// The records that several commands read from the deployment manager's
// replies: a deployment's public names, a deployment (or pod) of a list, and
// that list fetched.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

// One public name of a deployment, as the deployment manager returns it.
struct DomainInfo {
  std::string Domain;
  int64_t Port = 0;
  std::string Kind;
  bool Primary = false;
  bool AccessLog = false;
  base::Json CORS;  // the raw `cors` member; null when absent or null
};

// Lenient reading: absent or mistyped members stay zero; a list that is no
// array gives no elements.
DomainInfo DomainInfoFromJson(const base::Json& obj);
std::vector<DomainInfo> DomainListFromJson(const base::Json& list);

// The name marked primary (the first so marked); empty when none is.
std::string PrimaryDomain(const std::vector<DomainInfo>& domains);

// One cell for a deployment's names in the list tables: "private",
// "https://<primary>" or "https://<primary> (+<others>)".
std::string domainsSummary(const std::vector<DomainInfo>& domains);

// One deployment (or pod) as the list and attach replies describe it.
struct PodListRecord {
  std::string DeploymentID;
  std::string PodID;
  std::string PodName;
  std::string ContainerName;
  std::string ContainerID;
  std::string VelmoraID;
  std::string Status;
  int64_t ExternalPort = 0;
  int64_t InternalPort = 0;
  int64_t Port = 0;
  std::vector<DomainInfo> Domains;
  std::string Engine;
  std::string Server;
  std::string DBHost;
  int64_t DBPort = 0;
  std::string DBName;
  std::string DBUser;
  std::string DBPass;
};

// Lenient: absent or mistyped members stay empty.
PodListRecord PodListRecordFromJson(const base::Json& obj);

// The records of a list reply under data.pods, read one at a time within the
// reply's memory budget; a record that is no object is a malformed reply.
base::Result<std::vector<PodListRecord>> PodRecordsFromReply(const std::string& body);

// --- The list of the user's deployments ---

// The list call's reply: the records in it, or (asDocument) the document
// that --json prints.
struct DeploymentList {
  std::vector<PodListRecord> records;
  std::string document;
};
// GET /deployments/pod through the failover client; the error the list
// prints for a refused or undecodable reply.
// `timeout` bounds the whole exchange (20 s when not given).
base::Result<DeploymentList> FetchDeployments(config::Config* cfg, bool asDocument = false,
                                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace tw::cmd
