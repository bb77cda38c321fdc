// What a deploy sent, read back.
#include "uploads.h"

#include <gtest/gtest.h>

namespace tw::test {

// The returned headers start at name="file" itself, not at the beginning of that header line, and
// stop before the blank line.
FilePart UploadedFile(const RecordedRequest& req) {
  const std::string ct = req.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(ct.substr(0, prefix.size()), prefix);
  const std::string boundary = ct.substr(prefix.size());
  const std::string& b = req.body;
  size_t start = b.find("name=\"file\"");
  size_t headEnd = b.find("\r\n\r\n", start);
  // The line break before the closing boundary belongs to the delimiter, so the content ends ahead
  // of it. The content is cut at the very end of the body, so the file has to be the last part.
  std::string closing = "\r\n--" + boundary + "--\r\n";
  // The length is tested first, since the unsigned subtraction in the compare would wrap on a
  // shorter body.
  if (start == std::string::npos || headEnd == std::string::npos || b.size() < closing.size() ||
      b.compare(b.size() - closing.size(), closing.size(), closing) != 0) {
    ADD_FAILURE() << "no file part";
    return {};
  }
  return {b.substr(start, headEnd - start), b.substr(headEnd + 4, b.size() - closing.size() - headEnd - 4)};
}

RunResult RunTar(std::vector<std::string> args) {
  RunOptions tar;
  tar.program = "/usr/bin/tar";
  tar.args = std::move(args);
  tar.env = {{"LANG", "C.UTF-8"}};
  return tw::test::Run(tar);
}

}  // namespace tw::test
