// The deploy command's submission: the JSON request of an image, template or
// Git deploy, and the multipart form that carries a packed directory or an
// archive through the shared upload; both follow the job they start.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "cmd/deploy.h"
#include "cmd/shared/upload.h"
#include "config/config.h"

namespace tw::cmd {

// --- Interface ---

// Adds `public`, `node` and `mounts` to JSON request fields as the options ask.
void AddPlacementFields(const DeployOptions& opts, base::Json* fields);

// A form with one file part: the text parts and the file's headers go
// before the file's bytes, the closing boundary after them.
struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string head;
  std::string tail;
};
// The form of a file deploy; port, template and placement come from `opts`.
base::Result<MultipartBody> BuildDeployMultipart(const DeployOptions& opts, const std::string& podName,
                                                 const std::string& fileName);

// Posts the JSON request fields of an image, template or Git deploy, with
// the placement fields added, and follows the job.
base::Status submitJSONDeploy(config::Config* cfg, const DeployOptions& opts, base::Json fields);
// A file to deploy: what names it in the form, and the project it was packed
// from.
struct FileDeploy {
  std::string podName;
  std::string fileName;    // "source.tar.gz" for a packed directory, else the archive's own name
  std::string projectDir;  // the packed directory, where the deployment ID is saved; empty for an archive
  Payload& payload;        // the file's bytes, made while they are sent (see SendUpload)
};
// Posts the file with the form's parts (BuildDeployMultipart) and follows
// the job. The payload's own error is returned unchanged.
base::Status submitMultipartDeploy(config::Config* cfg, const DeployOptions& opts, const FileDeploy& file);

}  // namespace tw::cmd
