// The `deploy` command: its words, the kind of source they name, and the
// pod name derived from it. Packing is cmd/shared/project_payload's, the
// submission deploy_submit's.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// The deploy command's option values, as read from its words.
struct DeployOptions {
  int64_t port = 0;
  std::string templateName;
  std::string image;
  std::string stack;   // trimmed, lower-cased
  std::string node;    // trimmed
  std::string mounts;  // trimmed; comma-separated container paths
  std::string gitType;
  std::string token;
  std::string deployKey;  // the content of the --key= file (or the text itself)
  bool isPrivate = false;
  bool jsonOutput = false;
  bool dryRun = false;   // list what a directory deploy would pack, send nothing
  bool detach = false;   // submit and end without following the build
  bool nulList = false;  // -z: the dry run's names ended by NUL bytes
  std::vector<std::string> positional;
};

// The flags deploy reads; -z only with --dry-run, and last.
const std::vector<FlagSpec>& DeployFlags();
// Reads the words left to right; never fails (RunDeploy refuses unknown flags).
DeployOptions ParseDeployArgs(const std::vector<std::string>& words);
void PrintDeployUsage(std::ostream& out = std::cout);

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
base::Result<DeploySource> ClassifySource(const DeployOptions& opts);
// The pod name of a repository URL: its last path element without ".git".
std::string GitPodName(const std::string& url);

// `tw deploy [source] [name] [flags]`.
base::Status RunDeploy(const std::vector<std::string>& words);

}  // namespace tw::cmd
