// A growing byte buffer kept as a list of chunks: appending never moves what
// is already there, so a large payload is never held twice while it grows
// (as one contiguous buffer is, when it is copied into a bigger one).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

class ChunkedBytes {
 public:
  static constexpr size_t kChunk = 4 * 1024 * 1024;

  ChunkedBytes() = default;
  // Takes over a whole buffer as the first chunk, without a copy.
  explicit ChunkedBytes(std::string whole);

  void Append(const char* data, size_t n);
  void Append(std::string_view data) { Append(data.data(), data.size()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes in order, as views into the chunks (valid while this lives
  // and is not appended to).
  std::vector<std::string_view> Views() const;
  // One contiguous copy: for small buffers and tests.
  std::string Join() const;

 private:
  std::vector<std::string> chunks_;
  size_t size_ = 0;
};

// Bytes that one thread appends while others read them from the start, as
// often as they like: an upload that begins while its payload is still being
// made, and is sent again whole when a retry needs it. Everything appended
// is kept (in fixed chunks, never moved) until this is destroyed.
class GrowingBytes {
 public:
  static constexpr size_t kChunk = ChunkedBytes::kChunk;

  GrowingBytes() = default;
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  // Producer: adds bytes; false once the readers have given up (Abandon), so
  // that the producer can stop early.
  bool Append(const char* data, size_t n);
  bool Append(std::string_view data) { return Append(data.data(), data.size()); }
  // Producer: no more bytes. With an error the bytes are unusable: readers
  // get that error instead of an end.
  void Finish(Status failure = OK);

  // Copies up to n bytes from position `pos`, waiting until there are some
  // or the end is known; 0 at the end.
  Result<size_t> ReadAt(uint64_t pos, char* buf, size_t n) const;
  // Waits until at least `bytes` are there or the end is known; the size
  // then (the final one once finished), or the producer's failure.
  Result<uint64_t> WaitFor(uint64_t bytes) const;
  // The total size once finished without failure; nullopt before.
  std::optional<uint64_t> FinalSize() const;
  // The producer's failure, once it has finished with one.
  Status Failure() const;
  // Readers: nobody will read any more; later appends return false.
  void Abandon();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable grown_;
  std::vector<std::string> chunks_;  // each reserved to kChunk, filled in turn
  uint64_t size_ = 0;
  bool finished_ = false;
  bool abandoned_ = false;
  Status failure_;
};

}  // namespace tw::base
