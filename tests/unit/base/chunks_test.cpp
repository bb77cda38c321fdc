// Growing bytes: what readers see while a producer appends, when it fails,
// and when they give up.
#include "base/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tw::base {
namespace {

// Deterministic bytes that differ at every position of a chunk.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 7;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Reads the whole body from the start in pieces of `piece` bytes.
std::string readAll(const GrowingBytes& g, size_t piece) {
  std::string out, buf(piece, '\0');
  for (;;) {
    auto n = g.ReadAt(out.size(), buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(GrowingBytes, ReadersSeeEveryByteInOrderWhileItGrows) {
  // Pieces that straddle the chunk boundaries, read while they arrive, by
  // two readers at once and again from the start afterwards.
  const std::string all = pattern(2 * GrowingBytes::kChunk + 12345);
  GrowingBytes g;
  EXPECT_FALSE(g.FinalSize());
  std::string first, second;
  std::thread r1([&] { first = readAll(g, 65536); });
  std::thread r2([&] { second = readAll(g, 1000003); });
  for (size_t pos = 0; pos < all.size(); pos += 777777) {
    ASSERT_TRUE(g.Append(all.data() + pos, std::min<size_t>(777777, all.size() - pos)));
  }
  g.Finish();
  r1.join();
  r2.join();
  EXPECT_EQ(first, all);
  EXPECT_EQ(second, all);
  EXPECT_EQ(readAll(g, 4096), all);
  ASSERT_TRUE(g.FinalSize());
  EXPECT_EQ(*g.FinalSize(), all.size());
  auto whole = g.WaitFor(UINT64_MAX);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, all.size());
  EXPECT_FALSE(g.Append("late", 4)) << "bytes after the end";
}

TEST(GrowingBytes, AFailureReachesEveryReaderAndAbandonStopsTheProducer) {
  GrowingBytes g;
  ASSERT_TRUE(g.Append("partial", 7));
  char buf[16];
  std::thread failer([&] { g.Finish(Error("read a.txt: input/output error")); });
  // Reads past what is there wait for the failure, then report it.
  auto n = g.ReadAt(7, buf, sizeof buf);
  failer.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "read a.txt: input/output error");
  EXPECT_FALSE(g.ReadAt(0, buf, sizeof buf).ok()) << "failed bytes are never sent as if whole";
  EXPECT_FALSE(g.FinalSize());
  ASSERT_TRUE(g.Failure());
  EXPECT_FALSE(g.WaitFor(1).ok());

  GrowingBytes given_up;
  ASSERT_TRUE(given_up.Append("x", 1));
  given_up.Abandon();
  EXPECT_FALSE(given_up.Append("y", 1));
}

}  // namespace
}  // namespace tw::base
