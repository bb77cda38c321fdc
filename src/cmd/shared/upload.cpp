// Uploads: the body made on a thread of its own while it is sent, its
// progress line, and the reply handed to the job poll.
#include "cmd/shared/upload.h"

#include <exception>
#include <iostream>
#include <thread>

#include "base/chunks.h"
#include "base/progress.h"
#include "cmd/shared/client.h"
#include "cmd/shared/deploy_job.h"
#include "cmd/shared/progress.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// A request body made on a thread of its own while it is being sent: `head`,
// what the payload writes, `tail`. Kept whole, so that every attempt sends
// the same bytes from the start.
class ProducedBody {
 public:
  // Starts the payload's writer at once.
  ProducedBody(const std::string& head, Payload& payload, std::string tail) : meter_(payload.Meter()) {
    bytes_.Append(head);
    worker_ = std::thread([this, &payload, tail = std::move(tail)] {
      base::Status err;
      try {
        err = payload.Write([this](const char* data, size_t n) -> base::Status {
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
  // Stops a writer still running (its bytes are no longer wanted) and waits for it.
  ~ProducedBody() {
    bytes_.Abandon();
    if (worker_.joinable()) worker_.join();
  }
  ProducedBody(const ProducedBody&) = delete;
  ProducedBody& operator=(const ProducedBody&) = delete;

  // Waits until the body is complete or its first few MiB are there, so that
  // small bodies go with their length and early errors send nothing; the
  // writer's error, when it failed.
  base::Status Ready() const {
    auto got = bytes_.WaitFor(base::GrowingBytes::kChunk);
    if (!got) return got.error();
    return base::OK;
  }
  const base::GrowingBytes& bytes() const { return bytes_; }
  // The writer's own error, once it failed.
  base::Status Failure() const { return bytes_.Failure(); }
  // Total bytes once complete, else -1 (for progress lines).
  int64_t KnownSize() const {
    const auto size = bytes_.FinalSize();
    return size ? static_cast<int64_t>(*size) : -1;
  }
  const ReadMeter* Meter() const { return meter_; }

 private:
  const ReadMeter* meter_;
  base::GrowingBytes bytes_;
  std::thread worker_;
};

// Posts the body to each deployment-manager URL in turn (see
// ExecuteWithFailover) with an upload progress line, then reads the reply as
// handleDeployResponse does.
base::Status sendProducedBody(config::Config* cfg, const ProducedBody& body, const UploadRequest& request) {
  // A packed project shows what has been read of it while it is packed, and
  // what has been sent; once packed, what has been sent of the whole.
  base::Progress progress("Uploading", ProgressWanted(), body.KnownSize());
  const ReadMeter* meter = body.Meter();
  auto reply = ExecuteWithFailover(cfg, kTransferLimits, [&](const std::string& baseURL) {
    // A payload that failed while an earlier URL was tried is not sent again.
    if (auto err = body.Failure()) return base::Result<http::Request>(*err);
    http::Request req;
    req.method = "POST";
    req.url = baseURL + request.pathAndQuery;
    req.headers.Set("Content-Type", request.contentType);
    req.bodyStream = &body.bytes();
    req.onProgress = [&progress, &body, meter](int64_t sent, int64_t, int64_t) {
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
  request.payload.PrintWarnings(std::cerr);
  // The payload's own error wins over what the exchange made of it.
  if (auto err = body.Failure()) return err;
  if (!reply) return reply.error();
  base::Status st = handleDeployResponse(cfg, *reply->response, reply->baseURL, request.jsonOutput, request.projectDir,
                                         request.detach);
  reply->response->Close();
  return st;
}

}  // namespace

base::Status FilePayload::Write(const base::GzipSink& out) { return platform::ReadFileTo(path_, out); }

base::Status SendUpload(config::Config* cfg, const UploadRequest& request) {
  base::Status st;
  {
    ProducedBody body(request.head, request.payload, request.tail);
    st = body.Ready();
    if (!st) st = sendProducedBody(cfg, body, request);
  }
  // What the payload found after the reply came (it was not all wanted).
  request.payload.PrintWarnings(std::cerr);
  return st;
}

}  // namespace tw::cmd
