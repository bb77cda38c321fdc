// Paths as strings: joining and splitting, in the system's own form. Reading
// and writing files is the platform layer's (platform/platform.h).
#pragma once

#include <string>

namespace tw::base {

// --- Interface ---

// Joins with the system's separator ("/", or "\\" on Windows); a separator
// already ending `a` is kept as it is.
std::string JoinPath(const std::string& a, const std::string& b);
// The part after the last separator ("" for a path ending in one).
std::string BaseName(const std::string& path);
// The part before the last separator ("." when there is none).
std::string DirName(const std::string& path);

}  // namespace tw::base
