// Gzip compression into a sink: one member at deflate level 6, with no file
// name and a zero modification time, so that equal input gives equal bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

struct z_stream_s;

namespace tw::base {

// --- Interface ---

// Receives the compressed bytes in order; an error stops the writer.
using GzipSink = std::function<Status(const char* data, size_t n)>;

// Streams data through the compressor; memory use stays at the compressor's
// own buffers whatever the input size. After the first error every call
// repeats it.
class GzipWriter {
 public:
  explicit GzipWriter(GzipSink sink);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Status Write(const char* data, size_t n);
  // Ends the member (trailer with CRC and length); further writes fail.
  Status Close();

 private:
  Status pump(int flush);

  GzipSink sink_;
  z_stream_s* zs_ = nullptr;
  Status err_;
  bool closed_ = false;
};

// Compresses a whole buffer into one gzip member.
Result<std::string> GzipBytes(std::string_view data);

}  // namespace tw::base
