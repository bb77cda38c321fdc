// Bytes made on one thread while another reads them, through a pipe of a few
// MiB: the maker waits while the pipe is full, so what is held stays within
// its capacity however much passes through. A body made this way is made
// anew for each reader, so that a retry sends it again from the start
// without anything of it being kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tw::base {

// --- Interface ---

// Receives bytes in order; an error stops the writer.
using ByteSink = std::function<Status(const char* data, size_t n)>;

// Pulls bytes from a source, as a request body is read while it is sent.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to n bytes, waiting until there are some; 0 at the end; or why the
  // source cannot give more.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// What a pipe holds at most unless told otherwise.
inline constexpr size_t kPipeCapacity = 4 * 1024 * 1024;

// One writer, one reader, at most `capacity` bytes held between them.
class BoundedPipe {
 public:
  explicit BoundedPipe(size_t capacity = kPipeCapacity);
  BoundedPipe(const BoundedPipe&) = delete;
  BoundedPipe& operator=(const BoundedPipe&) = delete;

  // Writer: takes all n bytes, waiting while the pipe is full; false once the
  // reader has closed it (nothing more will be read).
  bool Write(const char* data, size_t n);
  // Writer: no more bytes. With a failure the reader gets it at its next
  // read instead of what is left: the bytes are unusable.
  void Finish(Status failure = OK);

  // Reader: up to n bytes, waiting until there are some or the end is
  // known; 0 at the end; the writer's failure.
  Result<size_t> Read(char* buf, size_t n);
  // Reader: gives up; a waiting or later Write returns false.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<char> ring_;
  size_t head_ = 0;  // where the oldest byte held is
  size_t held_ = 0;
  bool finished_ = false;
  bool closed_ = false;
  Status failure_;
};

// Makes the whole body, writing it in order into `write`; an error from
// `write` (the reader is gone) or its own ends it.
using Produce = std::function<Status(const ByteSink& write)>;

// The bytes `produce` writes on a thread of its own, read through a bounded
// pipe while it runs. Destroying the reader before the end makes the
// producer's writes fail, and waits for it to return.
class ProducedReader : public ByteReader {
 public:
  ProducedReader(Produce produce, size_t capacity = kPipeCapacity);
  ~ProducedReader() override;
  ProducedReader(const ProducedReader&) = delete;
  ProducedReader& operator=(const ProducedReader&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;

 private:
  BoundedPipe pipe_;
  std::thread worker_;
};

// A body made anew for every reader opened on it, each on a thread of its
// own: every reader gets the bytes from the start (the same ones, as long as
// `produce` writes the same), and nothing of them is kept between readers.
// The producer's own failure, not one caused by a reader that gave up, is
// kept: the caller reports it as it is, whatever the reader's consumer made
// of it, and opens no further reader.
class PipedSource {
 public:
  explicit PipedSource(Produce produce, size_t capacity = kPipeCapacity);

  // A reader from the start; its producer starts at once.
  std::unique_ptr<ByteReader> Open() const;
  // The first failure of a producer, once one failed.
  Status Failure() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tw::base
