// The gzip writer: one member with a fixed header, readable by zlib, the same
// bytes whether the input comes whole or in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "base/gzip.h"

namespace tw::base {
namespace {

// Inflates exactly one gzip member; fails the test when bytes follow it.
std::string gunzipOneMember(const std::string& gz) {
  z_stream zs{};
  // 15 is the largest window, 32 KB, and adding 16 makes zlib accept a gzip wrapper and nothing
  // else, so a raw deflate or zlib stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  // The loop goes on only while inflate reports progress with Z_OK. The end of the member gives
  // Z_STREAM_END, and truncated or damaged input gives an error code, so both leave the loop and
  // the check on rc tells them apart.
  while (rc == Z_OK) {
    char buf[16384];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // inflate stops at the member's trailer, so input still unread here means a second member or
  // stray bytes.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the first member";
  inflateEnd(&zs);
  return out;
}

std::string mixedInput(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The state advances for
    // text bytes too; bytes 0 to 4095 are the alphabet repeated, 4096 to 8191 are noise, and so
    // on.
    x = x * 1103515245u + 12345u;
    // Half text-like, half noise, so both deflate paths are used.
    s.push_back((i / 4096) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 26));
  }
  return s;
}

TEST(Gzip, HeaderHasNoNameZeroTimeAndDeflate) {
  auto gz = GzipBytes("hello");
  ASSERT_TRUE(gz.ok());
  // A gzip member has a 10-byte header and an 8-byte trailer, so 18 is the least size, and the
  // indexing below stays in range.
  ASSERT_GE(gz->size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
  EXPECT_EQ((*gz)[2], 8) << "deflate";
  EXPECT_EQ((*gz)[3], 0) << "no name, comment or extra field";
  EXPECT_EQ(gz->substr(4, 4), std::string(4, '\0')) << "modification time 0";
  EXPECT_EQ(gunzipOneMember(*gz), "hello");
}

TEST(Gzip, RoundTripsEmptySmallAndLargeInput) {
  // Length 0 matters because even empty input has to yield a complete member that inflates to
  // nothing.
  for (size_t n : {size_t{0}, size_t{1}, size_t{70000}, size_t{3 << 20}}) {
    const std::string in = mixedInput(n);
    auto gz = GzipBytes(in);
    ASSERT_TRUE(gz.ok()) << n;
    EXPECT_EQ(gunzipOneMember(*gz), in) << n;
  }
}

TEST(Gzip, PiecewiseWritesGiveTheSameBytesAsOneWrite) {
  const std::string in = mixedInput(1 << 20);
  auto whole = GzipBytes(in);
  ASSERT_TRUE(whole.ok());

  std::string pieces;
  GzipWriter gz([&](const char* p, size_t n) -> Status {
    pieces.append(p, n);
    return OK;
  });
  // 1,048,576 bytes in steps of 777 make 1350 writes, the last one of 403 bytes. A Status is true
  // when it holds an error, hence ASSERT_FALSE for success.
  for (size_t off = 0; off < in.size(); off += 777) {
    ASSERT_FALSE(gz.Write(in.data() + off, std::min<size_t>(777, in.size() - off)));
  }
  ASSERT_FALSE(gz.Close());
  // Compared only after Close, since the writer may hold back output until then.
  EXPECT_EQ(pieces, *whole);
}

// zlib's own single-stream gzip at level 6, the size to stay close to.
std::string zlibGzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so one call with Z_FINISH can complete the stream; the
  // unused tail is cut off afterwards.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// Whole input in one Write, so that between calls only the thread count differs.
std::string gzipWith(const std::string& in, unsigned threads) {
  std::string out;
  GzipWriter gz(
      [&](const char* p, size_t n) -> Status {
        out.append(p, n);
        return OK;
      },
      threads);
  EXPECT_FALSE(gz.Write(in.data(), in.size()));
  EXPECT_FALSE(gz.Close());
  return out;
}

TEST(Gzip, BlocksJoinIntoOneMemberWhateverTheThreads) {
  // Sizes around the block boundaries, where dictionaries and the final
  // block meet.
  for (size_t n : {kGzipBlock - 1, kGzipBlock, kGzipBlock + 1, 2 * kGzipBlock, 7 * kGzipBlock / 2}) {
    SCOPED_TRACE(n);
    const std::string in = mixedInput(n);
    // The single-threaded result is the reference: it is proved readable once, and the other
    // thread counts then need only match it byte for byte.
    const std::string one = gzipWith(in, 1);
    EXPECT_EQ(gunzipOneMember(one), in);
    EXPECT_EQ(gzipWith(in, 4), one) << "the bytes depend on the input only";
    EXPECT_EQ(gzipWith(in, 2), one);
  }
}

TEST(Gzip, StaysWithinOnePercentOfSingleStreamGzip) {
  // Source-like text: repetitive across block boundaries, where a block
  // without its predecessor's dictionary would lose the most.
  std::string text;
  uint32_t x = 7;
  const char* words[] = {"const ", "return ", "std::string ", "value", "(", ");\n", "if ", "  ", "for ", "x"};
  while (text.size() < (6u << 20)) {
    // Different bits of one state pick the word and decide, about one time in seven, whether a
    // number from 0 to 999 follows.
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) text += std::to_string(x % 1000);
  }
  const size_t ours = gzipWith(text, 0).size();
  const size_t single = zlibGzip(text).size();
  // Only an upper bound: against a single stream of 1,000,000 bytes, up to 1,010,000 pass, and any
  // smaller result does too.
  EXPECT_LE(static_cast<double>(ours), static_cast<double>(single) * 1.01) << ours << " vs " << single;
}

TEST(Gzip, SinkErrorStopsTheWriterAndIsRepeated) {
  GzipWriter gz([](const char*, size_t) -> Status { return Error("disk full"); });
  const std::string in = mixedInput(1 << 20);
  Status first = gz.Write(in.data(), in.size());
  // The sink's error may surface in Write or not until Close, depending on when output is handed
  // over, so either is accepted.
  if (!first) first = gz.Close();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(), "disk full");
  auto again = gz.Write("x", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "disk full");
}

}  // namespace
}  // namespace tw::base
