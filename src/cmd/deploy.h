// The `deploy` command: word reading and source classification, project
// packaging (ignore rules, tar.gz payload), submission and job tracking.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/chunks.h"
#include "base/error.h"
#include "base/gzip.h"
#include "base/json.h"
#include "cmd/shared/upload.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "http/http.h"
#include "platform/platform.h"

namespace tw::cmd {

// --- Interface ---

// The deploy command's option values, as read from its words.
struct DeployOptions {
  int64_t port = 0;
  std::string templateName;
  std::string image;
  std::string stack;      // trimmed, lower-cased
  std::string node;       // trimmed
  std::string mounts;     // trimmed; comma-separated container paths
  std::string gitType;
  std::string token;
  std::string deployKey;  // the content of the --key= file (or the text itself)
  bool isPrivate = false;
  bool jsonOutput = false;
  bool dryRun = false;    // list what a directory deploy would pack, send nothing
  bool nulList = false;   // -z: the dry run's names ended by NUL bytes
  std::vector<std::string> positional;
};

// The flags deploy reads; -z only with --dry-run, and last.
const std::vector<FlagSpec>& DeployFlags();
// Reads the words left to right; never fails (RunDeploy refuses unknown flags).
DeployOptions parseDeployArgs(const std::vector<std::string>& words);
void printDeployUsage(std::ostream& out = std::cout);

// The web-app templates that a source word may name.
const std::vector<std::string>& knownTemplates();

enum class SourceKind { Image, WebApp, Git, Directory, Archive };

// What a deploy sends: the kind, the pod name and, for the JSON kinds, the
// request fields (every member present); the template travels with a
// directory or an archive too.
struct DeploySource {
  SourceKind kind = SourceKind::Directory;
  std::string path;  // the source word (directory or archive file)
  std::string podName;
  std::string templateName;
  base::Json fields;  // JSON kinds only
};

// Decides the kind of the source and derives the pod name.
base::Result<DeploySource> classifySource(const DeployOptions& opts);
// The pod name of a repository URL: its last path element without ".git".
std::string gitPodName(const std::string& url);

// `tw deploy [source] [name] [flags]`.
base::Status RunDeploy(const std::vector<std::string>& words);

// --- Submission and job tracking ---

// Adds `public`, `node` and `mounts` to JSON request fields as the options ask.
void addPlacementFields(const DeployOptions& opts, base::Json* fields);

// A form with one file part: the text parts and the file's headers go
// before the file's bytes, the closing boundary after them.
struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string head;
  std::string tail;
};
// The form of a file deploy; port, template and placement come from `opts`.
base::Result<MultipartBody> buildDeployMultipart(const DeployOptions& opts, const std::string& podName,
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
// Posts the file with the form's parts (buildDeployMultipart) and follows
// the job. The payload's own error is returned unchanged.
base::Status submitMultipartDeploy(config::Config* cfg, const DeployOptions& opts, const FileDeploy& file);

}  // namespace tw::cmd
