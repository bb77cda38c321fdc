// The pod folders of the stand-in: request paths confined to a pod's folder,
// archives unpacked into it safely, and tar archives made from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::sim {

// --- Interface ---

// A path inside the pod ("/app/x", "app/x", "/../x" all name the same
// place) lexically cleaned to "/"-separated elements without "." or "..";
// "" is the pod's root.
std::string CleanPodPath(const std::string& path);
// The host path of a cleaned pod path below `root`. Fails when an existing
// element on the way is a symbolic link, so that no request leaves the folder.
base::Result<std::string> ConfinedPath(const std::string& root, const std::string& pod_path);

bool LooksGzipped(std::string_view data);
bool LooksLikeTar(std::string_view data);
// Gzip, bzip2, xz, zip, 7z or tar by their first bytes.
bool LooksLikeArchive(std::string_view data);

struct UnpackStats {
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t skipped = 0;  // links, devices, and names that would leave the folder
  int64_t bytes = 0;
};

// Unpacks a plain tar archive below `dest`. Names are cleaned; entries that
// would land outside, links and special files are skipped; nothing is written
// through a symbolic link.
base::Result<UnpackStats> UnpackTar(std::string_view tar, const std::string& dest);

// Unpacks any archive libarchive reads (tar with any compression, zip, ...)
// with the same rules.
base::Result<UnpackStats> UnpackArchive(std::string_view data, const std::string& dest);

// A tar archive of `path` (file or directory, links not followed). Entries
// are named below `top` ("top", "top/a.txt", ...), or, with an empty `top`,
// the directory's contents are named directly ("a.txt", "sub", ...).
base::Result<std::string> PackTar(const std::string& path, const std::string& top);

}  // namespace tw::sim
