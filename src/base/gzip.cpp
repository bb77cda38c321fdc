// Gzip compression over zlib.
#include "base/gzip.h"

#include <zlib.h>

#include <climits>

namespace tw::base {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // +16: gzip wrapper instead of zlib
constexpr int kMemLevel = 8;
constexpr size_t kOutChunk = 64 * 1024;

}  // namespace

GzipWriter::GzipWriter(GzipSink sink) : sink_(std::move(sink)), zs_(new z_stream{}) {
  // zlib's default gzip header already has no name and mtime 0.
  if (deflateInit2(zs_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    err_ = Error("gzip: cannot initialise the compressor");
    delete zs_;
    zs_ = nullptr;
  }
}

GzipWriter::~GzipWriter() {
  if (zs_ != nullptr) {
    deflateEnd(zs_);
    delete zs_;
  }
}

Status GzipWriter::pump(int flush) {
  char out[kOutChunk];
  int rc = Z_OK;
  do {
    zs_->next_out = reinterpret_cast<Bytef*>(out);
    zs_->avail_out = static_cast<uInt>(sizeof out);
    rc = deflate(zs_, flush);
    if (rc == Z_STREAM_ERROR) return err_ = Error("gzip: compressor failed");
    size_t produced = sizeof out - zs_->avail_out;
    if (produced > 0) {
      if (auto err = sink_(out, produced)) return err_ = err;
    }
    // With Z_NO_FLUSH zlib is done once it leaves output space unused; with
    // Z_FINISH it says so by Z_STREAM_END.
  } while (flush == Z_FINISH ? rc != Z_STREAM_END : zs_->avail_out == 0);
  return OK;
}

Status GzipWriter::Write(const char* data, size_t n) {
  if (err_) return err_;
  if (closed_) return err_ = Error("gzip: write after close");
  while (n > 0) {
    // avail_in is 32 bits wide: feed large buffers in slices.
    const size_t slice = n > UINT_MAX ? UINT_MAX : n;
    zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_->avail_in = static_cast<uInt>(slice);
    if (auto err = pump(Z_NO_FLUSH)) return err;
    data += slice;
    n -= slice;
  }
  return OK;
}

Status GzipWriter::Close() {
  if (err_) return err_;
  if (closed_) return OK;
  closed_ = true;
  zs_->next_in = nullptr;
  zs_->avail_in = 0;
  return pump(Z_FINISH);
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
