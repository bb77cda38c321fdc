// Bounded pipe and the bodies produced through it.
#include "base/pipe.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tw::base {

// Moves bytes from a producing function to a reader through a fixed-size ring, so a fast producer
// waits instead of filling memory. ProducedReader runs the function on its own thread, whose
// writes block while the ring is full and whose outcome reaches the reader through Finish.
// PipedSource starts a new run of its function for each Open and keeps the first failure that did
// not come from a reader leaving.
BoundedPipe::BoundedPipe(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

bool BoundedPipe::Write(const char* data, size_t n) {
  while (n > 0) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return closed_ || held_ < ring_.size(); });
    if (closed_ || finished_) return false;
    // Into the free room after the held bytes, wrapping at the ring's end.
    const size_t tail = (head_ + held_) % ring_.size();
    // One copy stops at the ring's end, so a wrapping write takes two passes: with 8 slots, head_
    // 6 and held_ 1, writing 4 bytes puts 1 at slot 7, then 3 from slot 0.
    const size_t k = std::min({n, ring_.size() - held_, ring_.size() - tail});
    std::memcpy(ring_.data() + tail, data, k);
    held_ += k;
    data += k;
    n -= k;
    lock.unlock();
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_;
}

void BoundedPipe::Finish(Status failure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    finished_ = true;
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

Result<size_t> BoundedPipe::Read(char* buf, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return held_ > 0 || finished_ || closed_ || n == 0; });
  // A failure comes before bytes still held, which are then not delivered. After a clean Finish
  // the held bytes drain first, and 0 marks the end.
  if (failure_) return *failure_;
  if (closed_) return Error("read from a closed pipe");
  size_t given = 0;
  while (given < n && held_ > 0) {
    const size_t k = std::min({n - given, held_, ring_.size() - head_});
    std::memcpy(buf + given, ring_.data() + head_, k);
    head_ = (head_ + k) % ring_.size();
    held_ -= k;
    given += k;
  }
  lock.unlock();
  changed_.notify_all();
  return given;
}

void BoundedPipe::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

ProducedReader::ProducedReader(Produce produce, size_t capacity) : pipe_(capacity) {
  worker_ = std::thread([this, produce = std::move(produce)] {
    Status err;
    try {
      err = produce([this](const char* data, size_t n) -> Status {
        if (!pipe_.Write(data, n)) return Error("the reader gave up");
        return OK;
      });
    } catch (const std::exception& e) {  // out of memory, above all
      err = Error(e.what());
    }
    pipe_.Finish(std::move(err));
  });
}

ProducedReader::~ProducedReader() {
  // Closing must precede the join: a worker blocked on a full ring wakes only when someone reads
  // or closes.
  pipe_.Close();
  if (worker_.joinable()) worker_.join();
}

Result<size_t> ProducedReader::Read(char* buf, size_t n) { return pipe_.Read(buf, n); }

struct PipedSource::State {
  Produce produce;
  size_t capacity;
  mutable std::mutex mu;
  Status failure;
};

PipedSource::PipedSource(Produce produce, size_t capacity) : state_(std::make_shared<State>()) {
  state_->produce = std::move(produce);
  state_->capacity = capacity;
}

std::unique_ptr<ByteReader> PipedSource::Open() const {
  // The worker shares ownership of the state, so a reader may outlive the source that opened it.
  std::shared_ptr<State> state = state_;
  return std::make_unique<ProducedReader>(
      [state](const ByteSink& write) -> Status {
        bool gaveUp = false;
        Status err;
        try {
          err = state->produce([&](const char* data, size_t n) -> Status {
            Status st = write(data, n);
            // Marks a refused write, so that a reader closing early is not recorded as the
            // source's failure.
            if (st) gaveUp = true;
            return st;
          });
        } catch (const std::exception& e) {
          err = Error(e.what());
        }
        // Kept before the reader can see it, so that whoever learns of the
        // failure through the reader finds it here.
        if (err && !gaveUp) {
          std::lock_guard<std::mutex> lock(state->mu);
          if (!state->failure) state->failure = err;
        }
        return err;
      },
      state->capacity);
}

Status PipedSource::Failure() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->failure;
}

}  // namespace tw::base
