// The fs command: listing, copying and removing files inside a pod, and the
// tar streams that carry copies between the local machine and the pod.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/chunks.h"
#include "base/error.h"
#include "base/tar.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// Entry of the fs command: the words after "fs".
base::Status RunFS(const std::vector<std::string>& args);
void printFSUsage(std::ostream& out);
const std::vector<FlagSpec>& FSListFlags();
const std::vector<FlagSpec>& FSRemoveFlags();

// A "<PodID>:/path" word split at its first colon; a word without a colon is
// a pod ID with the path "/".
struct PodPath {
  std::string pod_id;
  std::string path;
};
PodPath parsePodAndPath(const std::string& word);

base::Status runFSLs(const std::vector<std::string>& args);
base::Status runFSCp(const std::vector<std::string>& args);
base::Status runFSRm(const std::vector<std::string>& args);

// Packs a local file or directory tree (links not followed, names relative to
// the source's directory part) into a plain tar archive held in memory.
base::Result<base::ChunkedBytes> createTarStream(const std::string& source);
// Unpacks a tar archive pulled from `source` below `dest` as it arrives.
// Entries that would land outside `dest` are skipped, as are links, devices
// and pipes; regular files and directories are created.
base::Status extractTarStream(const base::TarSource& source, const std::string& dest);

// Lexical clean of a "/"-separated path: repeated separators collapsed, "."
// elements dropped, ".." resolved against the element before it.
std::string cleanPath(const std::string& path);
// The relative path that leads from `base` to `target`, both taken
// lexically; an error when there is none (one absolute, one relative).
base::Result<std::string> relativePath(const std::string& base, const std::string& target);

}  // namespace tw::cmd
