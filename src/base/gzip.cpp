// Block-parallel gzip over zlib. Each block is raw deflate at level 6 with
// the previous 32 KiB of input as its dictionary, ended by a sync flush (the
// last one by a final block), so that the blocks concatenate into one valid
// deflate stream; the CRC-32s combine in order.
#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::base {
namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // raw deflate: the gzip wrapper is ours
constexpr int kMemLevel = 8;
constexpr size_t kDictionary = 32 * 1024;
constexpr unsigned kMaxThreads = 16;
// Room of a block buffer: a block, or its deflated form (deflateBound of a
// block at level 6 is a few hundred bytes more than the block).
constexpr size_t kBufferRoom = kGzipBlock + 4096;

// No name, no comment, mtime 0, no extra flags (level 6), Unix.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

struct Job {
  std::string input;
  std::string dictionary;
  bool last = false;
  // Filled by the worker.
  std::string output;
  uLong crc = 0;
  size_t length = 0;  // input bytes, kept after the input is released
  bool failed = false;
  bool done = false;
};

// One worker's deflate state, made once and reset for every block: a fresh
// state per block would allocate and clear its tables each time.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&zs_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses one block; the dictionary and the flush make it continue the
  // stream that the earlier blocks began.
  void Compress(Job& job) {
    job.length = job.input.size();
    job.crc = crc32(0L, reinterpret_cast<const Bytef*>(job.input.data()), static_cast<uInt>(job.input.size()));
    job.failed = true;
    if (!ok_ || deflateReset(&zs_) != Z_OK) return;
    if (!job.dictionary.empty() && deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                                                        static_cast<uInt>(job.dictionary.size())) != Z_OK) {
      return;
    }
    job.output.resize(deflateBound(&zs_, static_cast<uLong>(job.input.size())) + 16);
    zs_.next_in = reinterpret_cast<Bytef*>(job.input.data());
    zs_.avail_in = static_cast<uInt>(job.input.size());
    zs_.next_out = reinterpret_cast<Bytef*>(job.output.data());
    zs_.avail_out = static_cast<uInt>(job.output.size());
    const int rc = deflate(&zs_, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = job.last ? rc == Z_STREAM_END : (rc == Z_OK && zs_.avail_in == 0);
    // What deflate wrote since the reset, within the room it was given.
    job.output.resize(std::min<size_t>(zs_.total_out, job.output.size()));
    job.failed = !ok;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

void putLE32(std::string* out, uLong v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// Workers take jobs in order of submission; the writer emits them in the
// same order once done.
struct GzipWriter::Pool {
  std::mutex mu;
  std::condition_variable work;  // a job is waiting, or the pool stops
  std::condition_variable done;  // a job is finished
  std::deque<std::shared_ptr<Job>> waiting;
  std::deque<std::shared_ptr<Job>> inflight;  // every submitted job not yet emitted, in order
  std::vector<std::thread> threads;
  bool stopping = false;
  uLong crc = 0;
  uint64_t length = 0;
  // Buffers of finished blocks, kept for the next ones (their capacity is
  // what matters: new ones would be fresh pages to fault in every time).
  std::vector<std::string> spare;

  // A buffer for a new block, empty, with room for one.
  std::string TakeBuffer() {
    std::string b;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!spare.empty()) {
        b = std::move(spare.back());
        spare.pop_back();
      }
    }
    b.clear();
    b.reserve(kBufferRoom);
    return b;
  }
  void GiveBack(std::string b) {
    std::lock_guard<std::mutex> lock(mu);
    if (spare.size() < 2 * Limit() + 2) spare.push_back(std::move(b));
  }

  explicit Pool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { Run(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    work.notify_all();
    for (auto& t : threads) t.join();
  }

  void Run() {
    Deflater deflater;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mu);
        work.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (waiting.empty()) return;
        job = std::move(waiting.front());
        waiting.pop_front();
      }
      deflater.Compress(*job);
      {
        std::lock_guard<std::mutex> lock(mu);
        job->done = true;
        if (spare.size() < 2 * Limit() + 2) spare.push_back(std::move(job->input));
        job->input = std::string();
        job->dictionary = std::string();
      }
      done.notify_all();
    }
  }

  size_t Limit() const { return 2 * threads.size() + 1; }
};

GzipWriter::GzipWriter(GzipSink sink, unsigned threads) : sink_(std::move(sink)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<Pool>(std::min(threads, kMaxThreads));
  block_.reserve(kGzipBlock);
}

GzipWriter::~GzipWriter() = default;

Status GzipWriter::Write(const char* data, size_t n) {
  if (err_) return err_;
  if (closed_) return err_ = Error("gzip: write after close");
  while (n > 0) {
    const size_t k = std::min(n, kGzipBlock - block_.size());
    block_.append(data, k);
    data += k;
    n -= k;
    if (block_.size() == kGzipBlock) {
      if (auto err = submit(false)) return err;
    }
  }
  return OK;
}

// Hands the current block to the pool, then emits what is finished; waits
// for the oldest block while too many are under way, so memory stays bounded.
Status GzipWriter::submit(bool last) {
  auto job = std::make_shared<Job>();
  job->dictionary = previous_;
  job->last = last;
  // The dictionary of the next block: this block's last 32 KiB (with the
  // earlier tail in front when this block is shorter).
  if (block_.size() >= kDictionary) {
    previous_.assign(block_, block_.size() - kDictionary, kDictionary);
  } else {
    previous_ += block_;
    if (previous_.size() > kDictionary) previous_.erase(0, previous_.size() - kDictionary);
  }
  job->input.swap(block_);
  block_ = pool_->TakeBuffer();
  job->output = pool_->TakeBuffer();
  {
    std::lock_guard<std::mutex> lock(pool_->mu);
    pool_->waiting.push_back(job);
    pool_->inflight.push_back(job);
  }
  pool_->work.notify_one();
  return emitDone(last);
}

Status GzipWriter::emitDone(bool wait_all) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(pool_->mu);
      if (pool_->inflight.empty()) return OK;
      const bool mustWait = wait_all || pool_->inflight.size() >= pool_->Limit();
      if (!pool_->inflight.front()->done) {
        if (!mustWait) return OK;
        pool_->done.wait(lock, [this] { return pool_->inflight.front()->done; });
      }
      job = std::move(pool_->inflight.front());
      pool_->inflight.pop_front();
    }
    if (job->failed) return err_ = Error("gzip: compressor failed");
    if (!headerWritten_) {
      headerWritten_ = true;
      if (auto err = sink_(reinterpret_cast<const char*>(kHeader), sizeof kHeader)) return err_ = err;
    }
    pool_->crc = crc32_combine(pool_->crc, job->crc, static_cast<z_off_t>(job->length));
    pool_->length += job->length;
    if (auto err = sink_(job->output.data(), job->output.size())) return err_ = err;
    pool_->GiveBack(std::move(job->output));
  }
}

Status GzipWriter::Close() {
  if (err_) return err_;
  if (closed_) return OK;
  closed_ = true;
  if (auto err = submit(true)) return err;
  std::string trailer;
  putLE32(&trailer, pool_->crc);
  putLE32(&trailer, static_cast<uLong>(pool_->length & 0xffffffffu));
  if (auto err = sink_(trailer.data(), trailer.size())) return err_ = err;
  return OK;
}

Result<std::string> GzipBytes(std::string_view data) {
  std::string out;
  GzipWriter gz([&out](const char* p, size_t n) -> Status {
    out.append(p, n);
    return OK;
  });
  if (auto err = gz.Write(data.data(), data.size())) return *err;
  if (auto err = gz.Close()) return *err;
  return out;
}

}  // namespace tw::base
