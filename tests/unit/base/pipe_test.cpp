// The bounded pipe and the bodies produced through it: bytes in order
// through a pipe much smaller than they are, a reader that gives up stopping
// its producer, a producer's failure reaching the reader and kept for the
// caller, and every reader getting the same bytes from the start.
#include "base/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace tw::base {
namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

// Reads a reader to its end in pieces of `piece` bytes; the error's text
// instead when it fails.
std::string drain(ByteReader& reader, size_t piece, std::string* failure = nullptr) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) {
      if (failure != nullptr) *failure = n.error().message();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// Writes `all` into the sink in pieces of `piece` bytes.
Status writeInPieces(const ByteSink& write, const std::string& all, size_t piece) {
  for (size_t pos = 0; pos < all.size(); pos += piece) {
    if (auto err = write(all.data() + pos, std::min(piece, all.size() - pos))) return err;
  }
  return OK;
}

TEST(BoundedPipe, PassesEveryByteInOrderThroughASmallRing) {
  struct Case {
    size_t size, capacity, writes, reads;
  } cases[] = {{3001, 1, 13, 5}, {20011, 7, 1000, 3}, {300007, 4096, 65536, 4096}, {300007, 65536, 100, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    const std::string all = pattern(c.size);
    ProducedReader reader([&](const ByteSink& write) { return writeInPieces(write, all, c.writes); }, c.capacity);
    EXPECT_EQ(drain(reader, c.reads), all);
  }
}

TEST(BoundedPipe, AWriterWaitsWhileFullAndStopsWhenTheReaderCloses) {
  BoundedPipe pipe(8);
  std::atomic<bool> returned{false};
  bool accepted = true;
  std::thread writer([&] {
    accepted = pipe.Write("0123456789abcdef", 16);  // twice the room
    returned = true;
  });
  char buf[4];
  auto n = pipe.Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "0123");
  pipe.Close();
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(pipe.Write("x", 1));
}

// A reader given up mid-way: the producer's next write fails and it stops;
// the reader's end waits for it, so nothing runs on after it.
TEST(ProducedReader, AReaderGivenUpStopsTheProducer) {
  std::atomic<int64_t> written{0};
  std::atomic<bool> stopped{false};
  std::string failure;
  {
    ProducedReader reader(
        [&](const ByteSink& write) -> Status {
          const std::string piece(1000, 'p');
          for (;;) {  // endless, unless the writes fail
            if (auto err = write(piece.data(), piece.size())) {
              failure = err->message();
              stopped = true;
              return err;
            }
            written += 1000;
          }
        },
        64 * 1024);
    char buf[10000];
    auto n = reader.Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_GT(*n, 0u);
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(failure.empty());
  // It never got far beyond what the pipe holds.
  EXPECT_LE(written.load(), 64 * 1024 + 10000 + 1000);
}

TEST(PipedSource, AProducersFailureReachesTheReaderAndIsKept) {
  PipedSource source([](const ByteSink& write) -> Status {
    if (auto err = writeInPieces(write, pattern(100000), 4096)) return err;
    return Error("read big.bin: input/output error");
  });
  EXPECT_FALSE(source.Failure());
  auto reader = source.Open();
  std::string failure;
  drain(*reader, 3000, &failure);
  EXPECT_EQ(failure, "read big.bin: input/output error");
  ASSERT_TRUE(source.Failure());
  EXPECT_EQ(source.Failure()->message(), "read big.bin: input/output error");
}

TEST(PipedSource, EveryReaderGetsTheSameBytesFromTheStart) {
  const std::string all = pattern(3 * kPipeCapacity / 2 + 11);
  std::atomic<int> runs{0};
  PipedSource source(
      [&](const ByteSink& write) {
        ++runs;
        return writeInPieces(write, all, 65536);
      },
      256 * 1024);
  // The first reader stops after a few bytes, as an exchange refused early
  // does: that is not the producer's failure.
  {
    auto early = source.Open();
    char buf[100];
    ASSERT_TRUE(early->Read(buf, sizeof buf).ok());
  }
  EXPECT_FALSE(source.Failure());
  auto second = source.Open();
  auto third = source.Open();
  EXPECT_EQ(drain(*second, 32768), all);
  EXPECT_EQ(drain(*third, 100000), all);
  EXPECT_EQ(runs.load(), 3);
  EXPECT_FALSE(source.Failure());
}

}  // namespace
}  // namespace tw::base
