// Deployment submission (JSON or multipart), the reply that starts a job,
// and the job poll that follows it to a running pod or a failure.
#include <iostream>
#include <thread>

#include "base/form.h"
#include "base/progress.h"
#include "base/random.h"
#include "base/text.h"
#include "cmd/deploy.h"
#include "cmd/shared/auth_refresh.h"
#include "cmd/shared/client.h"
#include "cmd/shared/progress.h"
#include "cmd/shared/records.h"
#include "config/project.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::milliseconds kJSONTimeout{60000};
constexpr std::chrono::milliseconds kStatusTimeout{15000};
constexpr std::chrono::milliseconds kWarmupTimeout{3000};
const char* const kRule = "----------------------------------------\n";

// A header parameter value: quotes and backslashes escaped, line breaks
// percent-encoded so that a file name cannot start a header of its own.
std::string quoteParam(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string textPart(const std::string& boundary, bool first, const std::string& name,
                     const std::string& value) {
  return (first ? "" : "\r\n") + std::string("--") + boundary + "\r\n" +
         "Content-Disposition: form-data; name=" + quoteParam(name) + "\r\n\r\n" + value;
}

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
  std::string primary;
  for (const auto& d : s.domains) {
    if (d.Primary) {
      primary = d.Domain;
      break;
    }
  }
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

void addPlacementFields(const DeployOptions& opts, base::Json* fields) {
  if (opts.isPrivate) (*fields)["public"] = false;
  if (!opts.node.empty()) (*fields)["node"] = opts.node;
  std::vector<std::string> mounts;
  for (const auto& piece : base::Split(opts.mounts, ",")) {
    std::string p = base::Trim(piece);
    if (!p.empty()) mounts.push_back(std::move(p));
  }
  if (!mounts.empty()) (*fields)["mounts"] = mounts;
}

base::Result<MultipartBody> buildDeployMultipart(const DeployOptions& opts,
                                                 const std::string& podName,
                                                 const std::string& fileName, int64_t port,
                                                 const std::string& templateName) {
  auto random = base::RandomHex(24);
  if (!random) return base::Error::Wrap("multipart boundary", random.error());
  const std::string boundary = "tw-" + *random;

  MultipartBody mp;
  mp.contentType = "multipart/form-data; boundary=" + boundary;
  std::string& head = mp.head;
  head = textPart(boundary, true, "pod_name", podName);
  head += textPart(boundary, false, "name", podName);
  head += textPart(boundary, false, "deployment_type", "file");
  if (opts.isPrivate) head += textPart(boundary, false, "public", "false");
  if (!opts.node.empty()) head += textPart(boundary, false, "node", opts.node);
  if (!opts.mounts.empty()) head += textPart(boundary, false, "mounts", opts.mounts);
  if (port > 0) head += textPart(boundary, false, "port", std::to_string(port));
  if (!templateName.empty()) head += textPart(boundary, false, "template", templateName);
  if (!opts.stack.empty()) head += textPart(boundary, false, "stack", opts.stack);
  head += "\r\n--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=" +
          quoteParam(fileName) + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  mp.tail = "\r\n--" + boundary + "--\r\n";
  return mp;
}

ProducedBody::ProducedBody(std::string head, PayloadWriter write, std::string tail,
                           std::shared_ptr<const ReadMeter> meter)
    : meter_(std::move(meter)) {
  bytes_.Append(head);
  worker_ = std::thread([this, write = std::move(write), tail = std::move(tail)] {
    base::Status err;
    try {
      err = write([this](const char* data, size_t n) -> base::Status {
        if (!bytes_.Append(data, n)) return base::Error("upload given up");
        return base::OK;
      });
    } catch (const std::exception& e) {  // out of memory, above all
      err = base::Error(e.what());
    }
    if (!err) bytes_.Append(tail);
    bytes_.Finish(std::move(err));
  });
}

ProducedBody::~ProducedBody() {
  bytes_.Abandon();
  if (worker_.joinable()) worker_.join();
}

base::Status ProducedBody::Ready() const {
  auto got = bytes_.WaitFor(base::GrowingBytes::kChunk);
  if (!got) return got.error();
  return base::OK;
}

int64_t ProducedBody::KnownSize() const {
  const auto size = bytes_.FinalSize();
  return size ? static_cast<int64_t>(*size) : -1;
}

base::Status submitJSONDeploy(config::Config* cfg, const DeployOptions& opts, base::Json fields,
                              bool jsonOutput) {
  addPlacementFields(opts, &fields);
  const std::string body = base::DumpJson(fields);
  auto reply = ExecuteWithFailover(cfg, kJSONTimeout, jsonPost("/deployments/pod", body));
  if (!reply) return reply.error();
  base::Status st = handleDeployResponse(cfg, *reply->response, reply->base_url, jsonOutput, "");
  reply->response->Close();
  return st;
}

base::Status submitMultipartDeploy(config::Config* cfg, const DeployOptions& opts,
                                   const std::string& podName, const std::string& fileName,
                                   const PayloadWriter& payload, int64_t port,
                                   const std::string& templateName, bool jsonOutput,
                                   const std::string& projectDir, std::shared_ptr<const ReadMeter> meter) {
  auto mp = buildDeployMultipart(opts, podName, fileName, port, templateName);
  if (!mp) return mp.error();
  ProducedBody body(mp->head, payload, mp->tail, std::move(meter));
  if (auto err = body.Ready()) return err;
  return sendProducedBody(cfg, kTransferLimits, body, "/deployments/pod", mp->contentType, jsonOutput, projectDir);
}

base::Status sendProducedBody(config::Config* cfg, http::TimeLimits limits, const ProducedBody& body,
                              const std::string& pathAndQuery, const std::string& contentType,
                              bool jsonOutput, const std::string& projectDir) {
  // A packed project shows what has been read of it while it is packed, and
  // what has been sent; once packed, what has been sent of the whole.
  base::Progress progress("Uploading", ProgressWanted(), body.KnownSize());
  const ReadMeter* meter = body.meter();
  auto reply = ExecuteWithFailover(cfg, limits, [&](const std::string& baseURL) {
    // A payload that failed while an earlier URL was tried is not sent again.
    if (auto err = body.Failure()) return base::Result<http::Request>(*err);
    http::Request req;
    req.method = "POST";
    req.url = baseURL + pathAndQuery;
    req.headers.Set("Content-Type", contentType);
    req.body_stream = &body.bytes();
    req.on_progress = [&progress, &body, meter](int64_t sent, int64_t, int64_t) {
      const int64_t size = body.KnownSize();
      if (meter != nullptr && size < 0) {
        progress.UpdateRead(meter->read.load(std::memory_order_relaxed), meter->total, sent);
        return;
      }
      progress.SetTotal(size);
      progress.Update(sent);
    };
    return base::Result<http::Request>(std::move(req));
  });
  progress.Finish();
  // The payload's own error wins over what the exchange made of it.
  if (auto err = body.Failure()) return err;
  if (!reply) return reply.error();
  base::Status st =
      handleDeployResponse(cfg, *reply->response, reply->base_url, jsonOutput, projectDir);
  reply->response->Close();
  return st;
}

base::Status handleDeployResponse(config::Config* cfg, http::Response& reply,
                                  const std::string& baseURL, bool jsonOutput,
                                  const std::string& projectDir) {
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
    return pollJobStatusWithMode(cfg, baseURL, id, jsonOutput);
  }
  if (jsonOutput) {
    std::cout << body << "\n";
  } else {
    std::cout << "Deployment submitted: " << base::Inert(body) << "\n";
  }
  return base::OK;
}

base::Status pollJobStatusWithMode(config::Config* cfg, const std::string& baseURL,
                                   const std::string& deploymentID, bool jsonOutput,
                                   const PollSettings& settings) {
  if (!jsonOutput) {
    std::cout << base::Sprintf("Deployment %s queued on %s. Waiting for pod to become ready...\n",
                               base::Inert(deploymentID), baseURL)
              << std::flush;
  }
  const http::HttpClient client(kStatusTimeout);
  std::string lastStatus;
  // One renewal per poll, as the failover executor allows one per call: a
  // session the service keeps refusing is not renewed at every attempt.
  bool renewed = false;
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    http::Request req;
    req.method = "GET";
    // The ID comes from the service's reply; encoded so that it can only
    // ever be the value of `id`.
    req.url = baseURL + "/deployments/status?id=" + base::QueryEscape(deploymentID);
    setAuthHeaders(cfg, req);

    auto sent = client.Send(req);
    if (sent && (*sent)->status() == 401 && !renewed && cfg != nullptr &&
        (!cfg->RefreshToken.empty() || !cfg->APIKey.empty())) {
      (*sent)->Close();
      if (auto err = RefreshAccessToken(cfg)) return err;
      renewed = true;
      req.headers.Set("Authorization", "Bearer " + cfg->AccessToken);
      sent = client.Send(req);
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
