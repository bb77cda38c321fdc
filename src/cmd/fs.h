// The fs command: listing, copying and removing files inside a pod, and the
// tar streams that carry copies between the local machine and the pod.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/chunks.h"
#include "base/error.h"
#include "base/pipe.h"
#include "base/tar.h"
#include "cmd/shared/tar_files.h"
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

// One entry of an upload archive as the walk found it: the path on disk and
// the header, name included.
struct UploadEntry {
  std::string path;
  base::TarHeader header;
};
// What an upload archive of a local file or tree holds, walked before
// anything is sent: every attempt packs these same entries.
struct TarPlan {
  std::vector<UploadEntry> entries;
  int64_t bytes = 0;  // the regular files' content, as the walk found it
};
// Walks a local file or directory tree (links not followed, names relative
// to the source's directory part) as packing it would: a source that is not
// there, a directory that cannot be listed or a file a header cannot
// describe fails here.
base::Result<TarPlan> PlanTarStream(const std::string& source);
// Writes the plain tar archive of the plan into `out`, reading each file as
// it goes; the files' bytes read are added to `read` when given. A file that
// cannot be read in full fails; one that grew since the walk is cut to its
// announced size and added to `grown`.
base::Status WriteTarStream(const TarPlan& plan, const base::ByteSink& out, GrowthNotes* grown,
                            std::atomic<int64_t>* read = nullptr);
// Both into memory at once.
base::Result<base::ChunkedBytes> createTarStream(const std::string& source);

// Receives a warning line (an entry left out of a download).
using WarnLine = std::function<void(const std::string& line)>;
// Unpacks a tar archive pulled from `source` below `dest` as it arrives.
// Entries that would land outside `dest` are left out, as are links, devices
// and pipes, each with a warning line to `warn` (standard error when not
// given); regular files and directories are created.
base::Status extractTarStream(const base::TarSource& source, const std::string& dest, const WarnLine& warn = {});

// Lexical clean of a "/"-separated path: repeated separators collapsed, "."
// elements dropped, ".." resolved against the element before it.
std::string CleanPath(const std::string& path);
// The relative path that leads from `base` to `target`, both taken
// lexically; an error when there is none (one absolute, one relative).
base::Result<std::string> RelativePath(const std::string& base, const std::string& target);

}  // namespace tw::cmd
