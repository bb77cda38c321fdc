// Deployment submission: a JSON request, or a multipart form with the file
// made while it is sent; the reply is handed to the job poll (deploy_job).
#include <iostream>
#include <thread>

#include "base/form.h"
#include "base/progress.h"
#include "base/random.h"
#include "base/text.h"
#include "cmd/deploy.h"
#include "cmd/shared/client.h"
#include "cmd/shared/deploy_job.h"
#include "cmd/shared/progress.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::milliseconds kJSONTimeout{60000};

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

}  // namespace tw::cmd
