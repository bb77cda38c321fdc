// Secure random values: sizes, alphabets, ranges.
#include "base/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw::base {
namespace {

// Checks the random helpers through properties that hold for whatever is drawn: length, permitted
// characters, range and spread. Results are dereferenced directly where failure isn't expected,
// and ok() is tested where the input leaves nothing to draw from, as with an empty alphabet or a
// bound of 0.
TEST(Random, SizesAndAlphabets) {
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
  EXPECT_EQ(RandomBytes(33)->size(), 33u);

  auto hex = RandomHex(16);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;

  auto alnum = RandomAlphanumeric(500);
  ASSERT_TRUE(alnum.ok());
  EXPECT_EQ(alnum->size(), 500u);
  const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  EXPECT_EQ(alnum->find_first_not_of(allowed), std::string::npos) << *alnum;
  // 500 draws from 62 characters use well over half of them.
  EXPECT_GT(std::set<char>(alnum->begin(), alnum->end()).size(), 40u);

  auto custom = RandomFromAlphabet(64, "xy");
  ASSERT_TRUE(custom.ok());
  EXPECT_EQ(custom->find_first_not_of("xy"), std::string::npos);
  EXPECT_FALSE(RandomFromAlphabet(4, "").ok());
}

TEST(Random, ValuesDifferAndStayInRange) {
  EXPECT_NE(*RandomHex(16), *RandomHex(16));
  std::set<uint64_t> seen;
  // Each value is missed with probability (6/7)^2000, so seeing all seven is certain in practice.
  // The bound is exclusive: 0 to 6.
  for (int i = 0; i < 2000; ++i) {
    auto v = RandomBelow(7);
    ASSERT_TRUE(v.ok());
    ASSERT_LT(*v, 7u);
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(*RandomBelow(1), 0u);
  EXPECT_FALSE(RandomBelow(0).ok());
}

}  // namespace
}  // namespace tw::base
