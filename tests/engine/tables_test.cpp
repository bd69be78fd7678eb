// The bounded multiset table and its record store: what they give back is always what was put
// in for that multiset.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "walk/multiset_tables.h"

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

// Records of every size come back byte for byte until the budget is spent; after that a record
// is not kept, and counts still are.
TEST(SharedMemo, RecordsComeBackAsTheyWereStored) {
  SharedMemo memo(4, 1 << 16, std::size_t{64} << 20);  // a megabyte for each of 64 shards
  auto recordOf = [](std::uint32_t n) {
    std::vector<char> record((n * 7919) % 40000 + 1);
    for (std::size_t k = 0; k < record.size(); ++k) record[k] = static_cast<char>(n + k * 31);
    return record;
  };
  constexpr std::uint32_t kRecords = 3000;  // about 60 MB: nearly the whole budget
  std::size_t stored = 0;
  for (std::uint32_t n = 0; n < kRecords; ++n) {
    const auto key = KeyOf(n);
    memo.InsertRecord(key.data(), MultisetTable::Hash(key.data(), 4), recordOf(n));
  }
  for (std::uint32_t n = 0; n < kRecords; ++n) {
    const auto key = KeyOf(n);
    std::int64_t count = 0;
    std::vector<char> record;
    const SharedMemo::Found found =
        memo.Find(key.data(), MultisetTable::Hash(key.data(), 4), count, record);
    if (found == SharedMemo::Found::None) continue;  // its shard's share was spent
    ASSERT_EQ(found, SharedMemo::Found::Record) << n;
    ASSERT_EQ(record, recordOf(n)) << n;
    stored += record.size();
  }
  EXPECT_GT(stored, std::size_t{40} << 20);

  // Far beyond the budget: new records are dropped, counts are kept.
  for (std::uint32_t n = kRecords; n < 2 * kRecords; ++n) {
    const auto key = KeyOf(n);
    memo.InsertRecord(key.data(), MultisetTable::Hash(key.data(), 4), recordOf(n));
  }
  const auto key = KeyOf(3 * kRecords);
  memo.InsertCount(key.data(), MultisetTable::Hash(key.data(), 4), 12345);
  std::int64_t count = 0;
  std::vector<char> record;
  EXPECT_EQ(memo.Find(key.data(), MultisetTable::Hash(key.data(), 4), count, record),
            SharedMemo::Found::Count);
  EXPECT_EQ(count, 12345);
}

}  // namespace
}  // namespace quintavel
