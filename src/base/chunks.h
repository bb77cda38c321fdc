// A growing byte buffer kept as a list of chunks: appending never moves what
// is already there, so a large payload is never held twice while it grows
// (as one contiguous buffer is, when it is copied into a bigger one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tw::base
