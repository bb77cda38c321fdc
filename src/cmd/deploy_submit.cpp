// Deployment submission: a JSON request, or a multipart form with the file
// made while it is sent; the reply is handed to the job poll (deploy_job).
#include "cmd/deploy_submit.h"

#include "base/random.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/deploy_job.h"
#include "cmd/shared/upload.h"

namespace tw::cmd {
namespace {

// Builds and sends the two kinds of deploy request, both to /deployments/pod. A JSON deploy gets
// its placement members added, is posted as one ready-made body, and its reply goes to
// handleDeployResponse. A file deploy has only the text around the file built here, as a head and
// a tail; SendUpload gets both along with the payload that yields the bytes between them.
constexpr std::chrono::milliseconds kJSONTimeout{60000};

// A header parameter value: quotes and backslashes escaped, line breaks
// percent-encoded so that a file name cannot start a header of its own.
std::string quoteParam(const std::string& s) {
  // The surrounding quotes are part of the result, so callers add none: a"b comes back as "a\"b".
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

// The line break before a boundary belongs to the delimiter, not to the value before it, so values
// arrive without a trailing newline. Only the part that opens the form goes without it.
std::string textPart(const std::string& boundary, bool first, const std::string& name, const std::string& value) {
  return (first ? "" : "\r\n") + std::string("--") + boundary + "\r\n" +
         "Content-Disposition: form-data; name=" + quoteParam(name) + "\r\n\r\n" + value;
}

}  // namespace

void AddPlacementFields(const DeployOptions& opts, base::Json* fields) {
  // A public deploy sends no member at all; only the private case is stated.
  if (opts.isPrivate) (*fields)["public"] = false;
  if (!opts.node.empty()) (*fields)["node"] = opts.node;
  std::vector<std::string> mounts;
  // Blank pieces are dropped: "/data, ,/logs" gives ["/data","/logs"], and "," alone adds no
  // member.
  for (const auto& piece : base::Split(opts.mounts, ",")) {
    std::string p = base::Trim(piece);
    if (!p.empty()) mounts.push_back(std::move(p));
  }
  if (!mounts.empty()) (*fields)["mounts"] = mounts;
}

base::Result<MultipartBody> BuildDeployMultipart(const DeployOptions& opts, const std::string& podName,
                                                 const std::string& fileName) {
  // The boundary must not occur in the file, whose bytes are not looked at here, so it is random.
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
  // Port 0 is the option's default and means none was given.
  if (opts.port > 0) head += textPart(boundary, false, "port", std::to_string(opts.port));
  if (!opts.templateName.empty()) head += textPart(boundary, false, "template", opts.templateName);
  if (!opts.stack.empty()) head += textPart(boundary, false, "stack", opts.stack);
  // The empty line ends the part's headers; the file's first byte must follow directly.
  head += "\r\n--" + boundary + "\r\n" +
          "Content-Disposition: form-data; name=\"file\"; filename=" + quoteParam(fileName) +
          "\r\nContent-Type: application/octet-stream\r\n\r\n";
  mp.tail = "\r\n--" + boundary + "--\r\n";
  return mp;
}

base::Status submitJSONDeploy(config::Config* cfg, const DeployOptions& opts, base::Json fields) {
  // `fields` is this function's own copy, so the caller's object stays as it was.
  AddPlacementFields(opts, &fields);
  const std::string body = base::DumpJson(fields);
  auto reply = ExecuteWithFailover(cfg, kJSONTimeout, JsonPost("/deployments/pod", body));
  if (!reply) return reply.error();
  // The status is held so that the response is closed after a failed job as well.
  base::Status st = handleDeployResponse(cfg, *reply->response, reply->baseURL, opts.jsonOutput, "", opts.detach);
  reply->response->Close();
  return st;
}

base::Status submitMultipartDeploy(config::Config* cfg, const DeployOptions& opts, const FileDeploy& file) {
  auto form = BuildDeployMultipart(opts, file.podName, file.fileName);
  if (!form) return form.error();
  return SendUpload(cfg, {.pathAndQuery = "/deployments/pod",
                          .contentType = form->contentType,
                          .head = form->head,
                          .tail = form->tail,
                          .payload = file.payload,
                          .jsonOutput = opts.jsonOutput,
                          .projectDir = file.projectDir,
                          .detach = opts.detach});
}

}  // namespace tw::cmd
