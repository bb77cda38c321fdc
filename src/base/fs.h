// File-system helpers that return errors instead of throwing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Whole-file read; ErrorKind::NotFound when the file does not exist.
Result<std::string> ReadFile(const std::string& path);
// Whole-file read of at most `limit` bytes; longer files fail.
Result<std::string> ReadFileLimited(const std::string& path, size_t limit);
// Streams a file's bytes into `sink` in order, with the errors of ReadFile;
// an error from the sink stops the read and is returned.
Status ReadFileTo(const std::string& path, const std::function<Status(const char*, size_t)>& sink);
bool FileExists(const std::string& path);
bool IsDir(const std::string& path);
// Removes a file; a missing file is not an error.
Status RemoveFile(const std::string& path);
Status RenameFile(const std::string& from, const std::string& to);
Result<std::string> CurrentDir();

// Joins with the system's separator ("/", or "\\" on Windows); a separator
// already ending `a` is kept as it is.
std::string JoinPath(const std::string& a, const std::string& b);
// The part after the last separator ("" for a path ending in one).
std::string BaseName(const std::string& path);
// The part before the last separator ("." when there is none).
std::string DirName(const std::string& path);

}  // namespace tw::base
