// The bounded multiset table: what it gives back is always what was put in for that multiset.
#include "tables.h"

#include <gtest/gtest.h>

#include <array>

namespace quintavel {
namespace {

// The value every test stores for a multiset: a function of its numbers, never 0.
std::int32_t ValueOf(const std::array<std::int32_t, 4>& key) {
  return static_cast<std::int32_t>((MultisetTable::Hash(key.data(), 4) >> 33) | 1u);
}

std::array<std::int32_t, 4> KeyOf(std::uint32_t n) {
  return {static_cast<std::int32_t>(n % 7), static_cast<std::int32_t>(n / 7 % 5),
          static_cast<std::int32_t>(n / 35), -static_cast<std::int32_t>(n)};
}

TEST(MultisetTable, KeepsWhatFitsAndForgetsOnlyWhenFull) {
  MultisetTable table(4, 1 << 12);
  for (std::uint32_t n = 0; n < 1000; ++n) {
    const auto key = KeyOf(n);
    table.Insert(key.data(), MultisetTable::Hash(key.data(), 4), ValueOf(key));
  }
  int found = 0;
  for (std::uint32_t n = 0; n < 20000; ++n) {
    const auto key = KeyOf(n);
    std::int32_t value = 0;
    if (table.Find(key.data(), MultisetTable::Hash(key.data(), 4), value)) {
      ASSERT_LT(n, 1000u) << "never stored";
      EXPECT_EQ(value, ValueOf(key));
      ++found;
    }
  }
  // A quarter full: almost every multiset found a free slot in its bucket.
  EXPECT_GT(found, 950);

  // Far more multisets than slots: old ones give way, negative values never do.
  const std::array<std::int32_t, 4> kept = {1, 2, 3, 4};
  table.Insert(kept.data(), MultisetTable::Hash(kept.data(), 4), -5);
  for (std::uint32_t n = 1000; n < 200000; ++n) {
    const auto key = KeyOf(n);
    table.Insert(key.data(), MultisetTable::Hash(key.data(), 4), ValueOf(key));
  }
  std::int32_t value = 0;
  ASSERT_TRUE(table.Find(kept.data(), MultisetTable::Hash(kept.data(), 4), value));
  EXPECT_EQ(value, -5);
}

}  // namespace
}  // namespace quintavel
