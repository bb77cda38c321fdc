// The job that a submission starts: the reply that names it, the deployment
// ID remembered in the project, the status poll with its progress lines and
// success block, and the warm-up of the new domain.
#include "cmd/shared/deploy_job.h"

#include <iostream>
#include <thread>
#include <vector>

#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/records.h"
#include "config/project.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::milliseconds kStatusTimeout{15000};
constexpr std::chrono::milliseconds kWarmupTimeout{3000};
const char* const kRule = "----------------------------------------\n";

struct JobStatus {
  std::string deploymentId;
  std::string podName;
  std::string status;
  int64_t internalPort = 0;
  int64_t externalPort = 0;
  std::vector<DomainInfo> domains;
  std::string error;
};

JobStatus jobStatusFromJson(const base::Json& envelope) {
  const base::Json& data = base::JsonMember(envelope, "data");
  JobStatus s;
  s.deploymentId = base::JsonString(data, "deploymentId");
  s.podName = base::JsonString(data, "podName");
  s.status = base::JsonString(data, "status");
  s.internalPort = base::JsonInt(data, "internalPort");
  s.externalPort = base::JsonInt(data, "externalPort");
  s.domains = DomainListFromJson(base::JsonMember(data, "domains"));
  s.error = base::JsonString(data, "error");
  return s;
}

void printSuccessBlock(const JobStatus& s) {
  std::cout << kRule << "Deployment Successful!\n"
            << base::Sprintf("  Deployment ID:  %s\n", base::Inert(s.deploymentId))
            << base::Sprintf("  Pod Name:       %s\n", base::Inert(s.podName))
            << base::Sprintf("  Status:         %s\n", base::Inert(s.status))
            << base::Sprintf("  Port:           %lld -> %lld\n", static_cast<long long>(s.externalPort),
                             static_cast<long long>(s.internalPort));
  const std::string primary = PrimaryDomain(s.domains);
  if (!primary.empty()) {
    std::cout << base::Sprintf("  Domain:         https://%s\n", base::Inert(primary)) << std::flush;
    warmupDomainAndSSL(primary);
  } else {
    std::cout << base::Sprintf("  Domain:         none (private; add one with: tw domains %s add)\n",
                               base::Inert(s.deploymentId));
  }
  std::cout << kRule << std::flush;
}

}  // namespace

base::Status handleDeployResponse(config::Config* cfg, http::Response& reply, const std::string& baseURL,
                                  bool jsonOutput, const std::string& projectDir, bool detach) {
  auto read = reply.ReadAllLenient();
  if (!read) return read.error();
  const std::string& body = *read;
  if (reply.status() >= 400) {
    return base::Error(base::Sprintf("deploy failed (HTTP %d): %s", reply.status(), base::Trim(body)));
  }
  std::string id;
  if (auto parsed = base::ParseJson(body)) {
    id = base::JsonString(base::JsonMember(*parsed, "data"), "deploymentId");
  }
  if (!id.empty()) {
    // Saved before the outcome is known, so that later commands in the
    // directory find the deployment even when this build fails.
    if (!projectDir.empty()) {
      if (auto err = config::SaveDeploymentID(projectDir, id)) {
        std::cerr << "warning: .tw-deployment-id not written: " << err->message() << "\n";
      }
    }
    if (detach) {
      if (jsonOutput) {
        // The reply as a document whose text past ASCII is escaped: nothing
        // the server sent reaches the terminal raw.
        auto document = base::ParseOrderedJson(body);
        std::cout << (document ? base::DumpJsonForOutput(*document) : std::string("{}\n"));
      } else {
        std::cout << base::Sprintf("Deployment %s queued on %s.\n", base::Inert(id), baseURL)
                  << base::Sprintf("Not waiting for the build; follow it with: tw logs %s -f\n", base::Inert(id));
      }
      return base::OK;
    }
    return pollJobStatusWithMode(cfg, baseURL, id, jsonOutput);
  }
  if (jsonOutput) {
    std::cout << body << "\n";
  } else {
    std::cout << "Deployment submitted: " << base::Inert(body) << "\n";
  }
  return base::OK;
}

base::Status pollJobStatusWithMode(config::Config* cfg, const std::string& baseURL, const std::string& deploymentID,
                                   bool jsonOutput, const PollSettings& settings) {
  if (!jsonOutput) {
    std::cout << base::Sprintf("Deployment %s queued on %s. Waiting for pod to become ready...\n",
                               base::Inert(deploymentID), baseURL)
              << std::flush;
  }
  const http::HttpClient client(kStatusTimeout);
  std::string lastStatus;
  // One renewal per poll, as the failover executor allows one per call: a
  // session the service keeps refusing is not renewed at every attempt.
  RenewalOn401 renewal(cfg);
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    http::Request req;
    req.method = "GET";
    // The ID comes from the service's reply; encoded so that it can only
    // ever be the value of `id`.
    req.url = baseURL + "/deployments/status?id=" + base::QueryEscape(deploymentID);
    setAuthHeaders(cfg, req);

    auto sent = client.Send(req);
    if (sent) {
      auto renewed = renewal.Renewed((*sent)->status());
      if (!renewed) {
        (*sent)->Close();
        return renewed.error();
      }
      if (*renewed) {
        (*sent)->Close();
        req.headers.Set("Authorization", "Bearer " + cfg->AccessToken);
        sent = client.Send(req);
      }
    }
    if (sent) {
      auto read = (*sent)->ReadAllLenient();
      (*sent)->Close();
      const std::string body = read ? *read : std::string();
      if (auto parsed = base::ParseJson(body)) {
        const JobStatus s = jobStatusFromJson(*parsed);
        if (s.status != lastStatus && !jsonOutput) {
          std::cout << base::Sprintf("  -> Status: %s\n", base::Inert(s.status)) << std::flush;
          lastStatus = s.status;
        }
        if (s.status == "running") {
          if (jsonOutput) {
            std::cout << body << "\n";
          } else {
            printSuccessBlock(s);
          }
          return base::OK;
        }
        if (s.status == "failed") {
          if (jsonOutput) std::cout << body << "\n";
          return base::Error(base::Sprintf("deployment %s failed: %s", deploymentID, s.error));
        }
      }
    }
    std::this_thread::sleep_for(settings.interval);
  }
  return base::Error(base::Sprintf("timed out waiting for deployment %s", deploymentID));
}

void warmupDomainAndSSL(const std::string& domain) {
  if (domain.empty()) return;
  const http::HttpClient client(kWarmupTimeout);
  http::Request req;
  req.method = "GET";
  req.url = "https://" + domain;
  if (auto reply = client.Send(std::move(req))) (*reply)->Close();
}

}  // namespace tw::cmd
