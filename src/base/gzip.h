// Gzip compression into a sink: one member at deflate level 6, with no file
// name and a zero modification time, so that equal input gives equal bytes.
// The input is cut into fixed blocks that a small pool of threads compresses
// at once, each block primed with the 32 KiB before it; the blocks join in
// order into the one member, so the bytes never depend on thread timing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Receives the compressed bytes in order; an error stops the writer.
using GzipSink = std::function<Status(const char* data, size_t n)>;

// Size of the blocks compressed independently. Output bytes depend on it
// (and on nothing else), so it is fixed.
inline constexpr size_t kGzipBlock = 256 * 1024;

// Streams data through the compressor. Memory stays at a few blocks per
// thread whatever the input size. The sink is called on the writing thread,
// in order. After the first error every call repeats it.
class GzipWriter {
 public:
  // `threads` compressing workers; zero means one per processor core.
  explicit GzipWriter(GzipSink sink, unsigned threads = 0);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Status Write(const char* data, size_t n);
  // Ends the member (trailer with CRC and length); further writes fail.
  Status Close();

  struct Pool;

 private:
  Status submit(bool last);
  Status emitDone(bool wait_all);

  GzipSink sink_;
  std::unique_ptr<Pool> pool_;
  std::string block_;     // input not yet handed to a worker
  std::string previous_;  // the last 32 KiB handed over: the next block's dictionary
  Status err_;
  bool headerWritten_ = false;
  bool closed_ = false;
};

// Compresses a whole buffer into one gzip member.
Result<std::string> GzipBytes(std::string_view data);

}  // namespace tw::base
