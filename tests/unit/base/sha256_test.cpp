// SHA-256 digests and hex formatting.
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::base {
namespace {

// Compares one-shot digests with fixed values, then checks that incremental hashing agrees with
// the one-shot result and that a hasher gives its digest once. Hex encoding is tested separately.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(*Sha256Hex(c.input), c.want) << c.input.size();
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  Sha256 h;
  // Piece sizes run 1, 4, 13, 40, 121 and on, below and above the 64-byte block; substr shortens
  // the last one.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 9973 + 1) {
    h.Update(std::string_view(data).substr(pos, step));
  }
  auto got = h.HexDigest();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, *Sha256Hex(data));
  EXPECT_FALSE(h.HexDigest().ok());  // finished once
}

TEST(Sha256, HexEncode) {
  // The explicit length keeps the leading zero byte, which would otherwise end the string.
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(HexEncode(""), "");
}

}  // namespace
}  // namespace tw::base
