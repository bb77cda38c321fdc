// Chunked byte buffer.
#include "base/chunks.h"

#include <algorithm>

namespace tw::base {

// Stores bytes in chunks that are filled one after another, so appending leaves the earlier chunks
// as they are. ChunkedBytes has no locking; GrowingBytes shares its chunks between a producer and
// its readers under one mutex. Append and Finish signal the condition variable that ReadAt and
// WaitFor sleep on, and Finish fixes the outcome those readers then see.
ChunkedBytes::ChunkedBytes(std::string whole) : size_(whole.size()) {
  if (!whole.empty()) chunks_.push_back(std::move(whole));
}

void ChunkedBytes::Append(const char* data, size_t n) {
  size_ += n;
  while (n > 0) {
    // Fullness goes by capacity, not kChunk: an adopted first string may have any capacity, and
    // filling just its spare room avoids a reallocation.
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

bool GrowingBytes::Append(const char* data, size_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (abandoned_) return false;
    if (finished_) return false;
    while (n > 0) {
      // Every chunk but the last holds exactly kChunk bytes, which ReadAt relies on to find a
      // position by division.
      if (chunks_.empty() || chunks_.back().size() == kChunk) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
      }
      std::string& last = chunks_.back();
      const size_t k = std::min(n, kChunk - last.size());
      last.append(data, k);
      data += k;
      n -= k;
      size_ += k;
    }
  }
  grown_.notify_all();
  return true;
}

void GrowingBytes::Finish(Status failure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first outcome stands; a later Finish cannot replace it.
    if (finished_) return;
    finished_ = true;
    failure_ = std::move(failure);
  }
  grown_.notify_all();
}

Result<size_t> GrowingBytes::ReadAt(uint64_t pos, char* buf, size_t n) const {
  std::unique_lock<std::mutex> lock(mu_);
  grown_.wait(lock, [&] { return finished_ || pos < size_ || n == 0; });
  // A failure wins even when there are bytes at pos.
  if (failure_) return *failure_;
  if (pos >= size_ || n == 0) return size_t{0};
  size_t given = 0;
  while (given < n && pos < size_) {
    // With 4 MiB chunks, position 5000000 is chunk 1, offset 805696.
    const std::string& chunk = chunks_[pos / kChunk];
    const size_t offset = pos % kChunk;
    const size_t k = std::min(n - given, chunk.size() - offset);
    std::copy_n(chunk.data() + offset, k, buf + given);
    given += k;
    pos += k;
  }
  return given;
}

Result<uint64_t> GrowingBytes::WaitFor(uint64_t bytes) const {
  std::unique_lock<std::mutex> lock(mu_);
  grown_.wait(lock, [&] { return finished_ || size_ >= bytes; });
  if (failure_) return *failure_;
  return size_;
}

std::optional<uint64_t> GrowingBytes::FinalSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!finished_ || failure_) return std::nullopt;
  return size_;
}

Status GrowingBytes::Failure() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

void GrowingBytes::Abandon() {
  std::lock_guard<std::mutex> lock(mu_);
  abandoned_ = true;
}

}  // namespace tw::base
