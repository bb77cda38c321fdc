// What a deploy sent, read back: the file part of its multipart body, and
// GNU tar to list or unpack the archive in it.
#pragma once

#include <string>
#include <vector>

#include "fake_server.h"
#include "process.h"

namespace tw::test {

// --- Interface ---

// The file part of a multipart body: its headers and its bytes (a test
// failure, and nothing, when there is none).
struct FilePart {
  std::string headers;
  std::string content;
};
FilePart UploadedFile(const RecordedRequest& req);

// GNU tar run with `args` (as in a UTF-8 locale); its output and status.
RunResult RunTar(std::vector<std::string> args);

}  // namespace tw::test
