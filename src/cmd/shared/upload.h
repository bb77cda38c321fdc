// Uploads of a file made while it is sent (a deploy's file, a code sync): the
// body produced on a thread of its own, sent to each deployment-manager URL in
// turn with an upload progress line, and the reply followed as a deploy job.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/error.h"
#include "base/gzip.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

// How much of its source a payload has read so far, out of the total known
// before it started. The payload counts on the body's thread while the
// upload draws its progress line on another.
struct ReadMeter {
  std::atomic<int64_t> read{0};
  int64_t total = 0;
};

// The bytes of an uploaded file, written on the body's thread while they are
// sent.
class Payload {
 public:
  virtual ~Payload() = default;
  // Writes the whole file into `out`, in order; an error from `out` or its
  // own ends it.
  virtual base::Status Write(const base::GzipSink& out) = 0;
  // What Write has read of its source, for the progress line; none when what
  // it writes is all there is to count.
  virtual const ReadMeter* Meter() const { return nullptr; }
  // Writes the warnings Write found since the last call (files that changed
  // while they were read), one a line.
  virtual void PrintWarnings(std::ostream& /*out*/) {}
};

// A file sent as it is on disk (an archive a user deploys).
class FilePayload : public Payload {
 public:
  explicit FilePayload(std::string path) : path_(std::move(path)) {}
  base::Status Write(const base::GzipSink& out) override;

 private:
  std::string path_;
};

// One upload: `head`, the payload's bytes and `tail` POSTed as one body to
// `pathAndQuery` under each deployment-manager base URL in turn; the reply is
// read as a deploy reply and its job followed.
struct UploadRequest {
  std::string pathAndQuery;  // "/deployments/pod", "/deployments/sync?id=..."
  std::string contentType;
  std::string head;  // before the payload's bytes (a form's parts)
  std::string tail;  // after them (a form's closing boundary)
  Payload& payload;
  bool jsonOutput = false;
  std::string projectDir;  // where the reply's deployment ID is saved; empty for none
  bool detach = false;     // name the accepted job and end without following it
};

// The payload is written on a thread of its own while it is sent: one
// complete within its first few MiB goes with its length (and an error found
// that early sends nothing), a larger one is sent chunked as it grows. Every
// base URL tried gets the same bytes, kept whole for it. The payload's own
// error is returned unchanged, whatever the exchange made of it.
base::Status SendUpload(config::Config* cfg, const UploadRequest& request);

}  // namespace tw::cmd
