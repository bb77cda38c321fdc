// Chunked byte buffer.
#include "base/chunks.h"

#include <algorithm>

namespace tw::base {

ChunkedBytes::ChunkedBytes(std::string whole) : size_(whole.size()) {
  if (!whole.empty()) chunks_.push_back(std::move(whole));
}

void ChunkedBytes::Append(const char* data, size_t n) {
  size_ += n;
  while (n > 0) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    std::string& last = chunks_.back();
    const size_t k = std::min(n, last.capacity() - last.size());
    last.append(data, k);
    data += k;
    n -= k;
  }
}

std::vector<std::string_view> ChunkedBytes::Views() const {
  std::vector<std::string_view> out;
  out.reserve(chunks_.size());
  for (const auto& c : chunks_) {
    if (!c.empty()) out.emplace_back(c);
  }
  return out;
}

std::string ChunkedBytes::Join() const {
  std::string out;
  out.reserve(size_);
  for (const auto& c : chunks_) out += c;
  return out;
}

}  // namespace tw::base
