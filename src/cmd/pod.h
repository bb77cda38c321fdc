// The `pod` command: removal (also `tw rm|del|delete`); the pod list is the
// deployments list, and the lifecycle actions are their own commands.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// One removed pod as the removal reply lists it.
struct DeletedPodDetail {
  std::string PodID;
  std::string PodName;
  std::string Type;
  std::vector<std::string> DomainsRemoved;
  std::vector<std::string> DomainsKept;
  bool VolumeDeleted = false;
};

// The removal reply (the response envelope with its `data`).
struct PodDeleteResponse {
  bool Success = false;
  std::string Message;
  std::string TargetID;
  int64_t DeletedCount = 0;
  std::vector<DeletedPodDetail> DeletedPods;
  bool NetworkDeleted = false;
};

// False when the text is not a JSON object or a member has the wrong type.
bool DecodePodDeleteResponse(const std::string& text, PodDeleteResponse* out);
// The six-key removal query, keys in ascending order.
std::string PodDeleteQuery(const std::string& id, bool cascade, bool volumes);

// `tw pod [ls|rm|start|stop|restart] ...`
base::Status RunPod(const std::vector<std::string>& words);
// `tw pod rm <ID> [-a|--all|--cascade] [-v|--volumes] [-f|--force]`
base::Status RunPodDelete(const std::vector<std::string>& words);
void printPodUsage(std::ostream& out = std::cout);
const std::vector<FlagSpec>& PodDeleteFlags();

}  // namespace tw::cmd
