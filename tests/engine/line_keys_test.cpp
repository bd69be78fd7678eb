// The keys that a solving run keeps its lines as: every line comes back to the letter, and keys
// order like the list.
#include "lines/line_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quintavel/region.h"
#include "recorder.h"

namespace quintavel::testing {
namespace {

// A line of target 0 over the numbers 1 to 9: up to sixteen numbers, joined by any operators.
// Such lines take every token but the parentheses, and their keys order like them.
LineKey RandomKey(const LineKeyCodec& codec, std::mt19937_64& rng) {
  std::string line = "0 = ";
  const int numbers = 1 + static_cast<int>(rng() % 16);
  for (int k = 0; k < numbers; ++k) {
    if (k > 0) line += std::string(" ") + "+-*/"[rng() % 4] + " ";
    line += static_cast<char>('1' + rng() % 9);
  }
  return codec.Encode(line);
}

std::vector<std::string> Decoded(const LineStore& store) {
  std::vector<std::string> lines(store.Size());
  for (std::size_t k = 0; k < lines.size(); ++k) store.Line(k, lines[k]);
  return lines;
}

// Lines as the runs make them, from problems whose numbers are prefixes of one another, negative,
// at the ends of the 32-bit range or equal: each key writes its line again, and sorting the keys
// sorts the lines as the list does.
TEST(LineKeys, EveryLineComesBackAndKeysSortLikeTheList) {
  struct Case {
    std::vector<std::int32_t> numbers;
    std::int32_t target;
    const char* ops;
  };
  const Case cases[] = {
      {{1, 12, 123, 2, 21}, 24, "+-*/"},
      {{-1, -12, 5, 50, 3}, 10, "+-*/"},
      {{2147483647, -2147483647 - 1, 1, -1}, -1, "+-*/"},
      {{7, 7, 7, 7, 7}, 7, "+-*/"},
      {{0, 10, 100, 1, 9, 90}, 100, "+-*"},
      {{3, 30, 300, 33, 303, 3, 0}, 333, "+-*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "target " << c.target << " of " << c.numbers.size() << " numbers");
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    const RunOutcome run = RunSolve(problem, c.target, testing::kPlain);
    ASSERT_FALSE(run.window.lines.empty());
    const LineKeyCodec codec(problem, c.target);
    std::vector<std::pair<LineKey, std::string>> keyed;
    std::string back;
    for (const std::string& line : run.window.lines) {
      const LineKey key = codec.Encode(line);
      codec.Decode(key, back);
      ASSERT_EQ(back, line);
      keyed.emplace_back(key, line);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> byKeys;
    byKeys.reserve(keyed.size());
    for (const auto& [key, line] : keyed) byKeys.push_back(line);
    EXPECT_EQ(byKeys, run.window.Sorted());
  }
}

// The longest lines there are: nine numbers of eleven characters, eight operators and seven
// enclosed steps, 31 tokens.
TEST(LineKeys, TheLongestLinesFit) {
  const Problem problem = MakeProblem(
      {-2147483647, -1000000000, -123456789, 1, 12, 123, 1234, 12345, 2147483647}, Ops("+-*/"));
  const LineKeyCodec codec(problem, -2147483647 - 1);
  const std::string lines[] = {
      "-2147483648 = (((((((-2147483647 - -1000000000) - -123456789) - 1) - 12) - 123) - 1234) - "
      "12345) / 2147483647",
      "-2147483648 = -2147483647 - ((((((-1000000000 + -123456789) + 1) + 12) + 123) + 1234) + "
      "(12345 - 2147483647))",
      "-2147483648 = 1 / (12 / (123 * 1234)) - (12345 / (2147483647 * -2147483647) - "
      "(-1000000000 + -123456789))",
  };
  std::string back;
  for (const std::string& line : lines) {
    codec.Decode(codec.Encode(line), back);
    EXPECT_EQ(back, line);
  }
  EXPECT_THROW(codec.Encode("-2147483648 = 2 + 3"), std::logic_error);  // no starting number
  EXPECT_THROW(codec.Encode("7 = 1 + 12"), std::logic_error);           // another target
}

// Keys from several threads, many of them twice, in more than one block of the store.
TEST(LineKeySet, KeepsEachKeyOnceAndHandsThemOverSorted) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ops("+-*/"));
  const LineKeyCodec codec(problem, 0);
  constexpr std::size_t kKeys = 300000;
  std::vector<LineKey> all;
  std::mt19937_64 rng(7);
  while (all.size() < kKeys) all.push_back(RandomKey(codec, rng));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  LineKeySet set;
  const auto insert = [&](std::size_t offset) {
    std::vector<LineKey> mine;
    for (std::size_t k = offset; k < all.size() + offset; k += 3)
      mine.push_back(all[k % all.size()]);
    set.Insert(mine.data(), mine.size());
    set.Insert(mine.data(), mine.size() / 2);  // again
  };
  std::thread a(insert, 0);
  std::thread b(insert, 1);
  insert(2);
  a.join();
  b.join();
  bool outOfMemory = false;
  const auto store = set.TakeSorted(codec, outOfMemory);
  EXPECT_FALSE(outOfMemory);
  ASSERT_EQ(store->Size(), all.size());
  ASSERT_GT(all.size(), std::size_t{131072});  // more than one block of the store
  std::string line;
  std::string expected;
  for (std::size_t k = 0; k < all.size(); ++k) {
    store->Line(k, line);
    codec.Decode(all[k], expected);
    ASSERT_EQ(line, expected) << "line " << k;
  }
  EXPECT_EQ(set.TakeSorted(codec, outOfMemory)->Size(), 0u);  // the set is empty afterwards
}

// When a shard cannot grow, the keys it has stay, and they all come out.
TEST(LineKeySet, AShardThatCannotGrowKeepsItsKeys) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ops("+-*/"));
  const LineKeyCodec codec(problem, 0);
  LineKeySet set;
  std::mt19937_64 rng(11);
  std::set<LineKey> added;
  std::vector<LineKey> batch;
  bool failed = false;
  SetMemoryLimit(ResidentBytes() + (std::uint64_t{8} << 20));
  for (int round = 0; round < 400 && !failed; ++round) {
    batch.clear();
    for (int k = 0; k < 2048; ++k) batch.push_back(RandomKey(codec, rng));
    std::vector<LineKey> copy = batch;
    try {
      set.Insert(copy.data(), copy.size());
      added.insert(batch.begin(), batch.end());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  SetMemoryLimit(0);
  EXPECT_TRUE(failed);
  bool outOfMemory = false;
  const std::vector<std::string> lines = Decoded(*set.TakeSorted(codec, outOfMemory));
  EXPECT_FALSE(outOfMemory);
  // Every key of the batches that went in whole is there; of the last batch, some may be.
  EXPECT_GE(lines.size(), added.size());
  EXPECT_LT(lines.size(), added.size() + 2048);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  std::string line;
  std::size_t found = 0;
  for (const LineKey& key : added) {
    codec.Decode(key, line);
    found += std::binary_search(lines.begin(), lines.end(), line) ? 1 : 0;
  }
  EXPECT_EQ(found, added.size());
}

// Keys from two writers, many of them twice (in one writer and across both), come out once and
// in order, whether a bucket is sorted whole or, with no room for that, merged block by block.
TEST(LineKeyRuns, HandsOverEachKeyOnceSorted) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ops("+-*/"));
  const LineKeyCodec codec(problem, 0);
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "sorted whole" : "merged");
    std::mt19937_64 rng(5);
    std::vector<LineKey> keys;
    keys.reserve(60000);
    for (int k = 0; k < 60000; ++k) keys.push_back(RandomKey(codec, rng));
    LineKeyRuns runs(2);
    std::set<LineKey> distinct;
    for (int k = 0; k < 150000; ++k) {
      const LineKey& key = keys[rng() % keys.size()];
      runs.For(k % 2).Add(key);
      distinct.insert(key);
    }
    if (!room) SetMemoryLimit(1);  // below what the process holds: no bucket is gathered
    bool outOfMemory = false;
    const auto store = runs.TakeSorted(codec, outOfMemory, 2);
    SetMemoryLimit(0);
    EXPECT_FALSE(outOfMemory);
    std::vector<std::string> expected;
    std::string line;
    for (const LineKey& key : distinct) {
      codec.Decode(key, line);
      expected.push_back(line);
    }
    EXPECT_EQ(Decoded(*store), expected);
  }
}

}  // namespace
}  // namespace quintavel::testing
