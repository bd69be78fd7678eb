// The keys that a solving run keeps its lines as: every line comes back to the letter, and keys
// order like the list.
#include "lines/line_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quintavel/region.h"
#include "recorder.h"
#include "store/key_blocks.h"
#include "store/key_runs.h"
#include "store/key_set.h"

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
    // Written straight into a buffer as long as the room promised for any line.
    std::vector<char> room(kLineTextRoom);
    char* end = codec.WriteLine(codec.Encode(line), room.data(), LineEnd::CrLf);
    EXPECT_EQ(std::string(room.data(), end), line + "\r\n");
    end = codec.WriteLine(codec.Encode(line), room.data(), LineEnd::Lf);
    EXPECT_EQ(std::string(room.data(), end), line + "\n");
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

// A part of keys in blocks of a pool, split by a token and then sorted, through spare blocks or
// in place, at places that begin and end anywhere in a block: the keys around it stay where they
// are, its own keys stay in it, each value's keys stand together in the order of the values, and
// at last in order. The keys share their first `shared` tokens, and where `spread` is 1 the next
// one too, so that the split passes over it; skewed, nine keys in ten have one value.
TEST(LineKeyBlocks, SplitAndSortKeepAPartsKeysAndItsNeighbours) {
  struct Case {
    std::size_t begin;
    std::size_t end;
    int shared;
    unsigned spread;  // values of the token after the shared ones
    bool skewed;
    bool spare;  // with a pool to take spare blocks from
  };
  const Case cases[] = {
      {0, 100000, 3, 16, false, true},
      {300, 150300, 3, 16, true, true},
      // As many keys outside the whole blocks as fill one more.
      {1, 1 + 511 + 512 * 150 + 511, 5, 1, false, true},
      {511, 120000, 4, 2, true, true},
      {1000, 1000 + 512 * 140, 12, 3, false, true},
      {77, 90077, 3, 16, true, false},
      {512, 80000, 20, 1, false, false},
  };
  constexpr std::size_t kPlaces = 160000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "places " << c.begin << " to " << c.end);
    KeyBlockPool pool;
    std::vector<LineKey*> blocks;
    for (std::size_t k = 0; k < kPlaces; k += 512) blocks.push_back(pool.Take());
    const auto at = [&](std::size_t k) -> LineKey& { return blocks[k / 512][k % 512]; };
    std::mt19937_64 rng(c.begin);
    for (std::size_t k = 0; k < kPlaces; ++k) {
      KeyWriter key;
      const bool inPart = k >= c.begin && k < c.end;
      for (int t = 0; t < 32; ++t) {
        unsigned code = 1 + static_cast<unsigned>(rng() % 15);
        if (inPart && t < c.shared) code = LineKeyCodec::kOpen;
        if (inPart && t == c.shared) {
          code = c.skewed && rng() % 10 != 0 ? 7 : static_cast<unsigned>(rng() % c.spread);
        }
        key.Put(static_cast<std::uint8_t>(code));
      }
      at(k) = key.Key();
    }
    std::vector<LineKey> before(kPlaces);
    for (std::size_t k = 0; k < kPlaces; ++k) before[k] = at(k);
    const std::vector<LineKey> part(before.begin() + static_cast<std::ptrdiff_t>(c.begin),
                                    before.begin() + static_cast<std::ptrdiff_t>(c.end));
    const auto sameOutsideAndWithin = [&] {
      std::size_t moved = 0;
      for (std::size_t k = 0; k < kPlaces; ++k) {
        if ((k < c.begin || k >= c.end) && at(k) != before[k]) ++moved;
      }
      EXPECT_EQ(moved, 0u) << "keys outside the part changed";
      std::vector<LineKey> now(c.end - c.begin);
      for (std::size_t k = c.begin; k < c.end; ++k) now[k - c.begin] = at(k);
      std::vector<LineKey> was = part;
      std::sort(was.begin(), was.end());
      std::sort(now.begin(), now.end());
      EXPECT_TRUE(now == was) << "the part's keys changed";
    };

    std::size_t ends[16];
    KeyBlockPool* spare = c.spare ? &pool : nullptr;
    const int token = SplitKeys(blocks.data(), c.begin, c.end, 3, spare, ends);
    ASSERT_EQ(token, c.shared + (c.spread == 1 ? 1 : 0));
    sameOutsideAndWithin();
    EXPECT_EQ(ends[15], c.end);
    std::size_t misplaced = 0;
    for (unsigned v = 0, k = static_cast<unsigned>(c.begin); v < 16; ++v) {
      for (; k < ends[v]; ++k) {
        const std::uint64_t word = token < 16 ? at(k).high : at(k).low;
        misplaced += ((word >> (60 - 4 * (token % 16))) & 15) != v ? 1 : 0;
      }
    }
    EXPECT_EQ(misplaced, 0u);

    SortKeys(blocks.data(), c.begin, c.end, token, spare);
    sameOutsideAndWithin();
    std::vector<LineKey> sorted(c.end - c.begin);
    for (std::size_t k = c.begin; k < c.end; ++k) sorted[k - c.begin] = at(k);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  }
}

// Parts small enough to sort at once, whose keys first differ at any token: at the start, in the
// middle of the first word, where the two words meet, and at the last tokens (where several keys
// are equal). Within one block, across blocks, and a handful of keys: always the keys' own order.
TEST(LineKeyBlocks, SortingAPartGivesTheKeysOrderWhereverTheyFirstDiffer) {
  struct Case {
    int first;  // the first token in which keys may differ
    std::size_t begin;
    std::size_t count;
  };
  const Case cases[] = {{0, 100, 9000}, {7, 0, 16384},   {14, 600, 5000}, {15, 700, 300},
                        {16, 1, 12000}, {30, 512, 4000}, {31, 9, 2000},   {3, 40, 30}};
  KeyBlockPool pool;
  std::vector<LineKey*> blocks;
  for (std::size_t k = 0; k < 20000; k += 512) blocks.push_back(pool.Take());
  const auto at = [&](std::size_t k) -> LineKey& { return blocks[k / 512][k % 512]; };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first difference at token " << c.first);
    std::mt19937_64 rng(static_cast<unsigned>(c.first));
    std::vector<std::uint8_t> prefix(32);
    for (auto& code : prefix) code = static_cast<std::uint8_t>(1 + rng() % 15);
    std::vector<LineKey> keys(c.count);
    for (LineKey& key : keys) {
      KeyWriter writer;
      // From the first free token on mostly one of two values, so that runs stay large.
      for (int t = 0; t < 32; ++t) {
        const bool free = t >= c.first;
        std::uint8_t code = prefix[static_cast<std::size_t>(t)];
        if (free) code = static_cast<std::uint8_t>(rng() % 4 != 0 ? 1 + rng() % 2 : rng() % 16);
        writer.Put(code);
      }
      key = writer.Key();
    }
    for (std::size_t k = 0; k < c.count; ++k) at(c.begin + k) = keys[k];
    SortKeys(blocks.data(), c.begin, c.begin + c.count, 0, &pool);
    std::sort(keys.begin(), keys.end());
    std::size_t misplaced = 0;
    for (std::size_t k = 0; k < c.count; ++k) misplaced += at(c.begin + k) != keys[k] ? 1 : 0;
    EXPECT_EQ(misplaced, 0u);
  }
}

// Distinct keys shaped like a large run's, in no order: most of them in the bucket of "(((" under
// runs of "(" of uneven length, so that the bucket is split again and again before a part of it
// is small enough to sort; a bucket whose keys all share their first ten tokens; hundreds of
// small buckets; and a few keys whose number after the "(" is a rare 9, alone or in pairs in the
// parts that a split gives.
std::vector<LineKey> UnevenKeys(const LineKeyCodec& codec) {
  std::mt19937_64 rng(3);
  std::vector<LineKey> keys;
  // A number but 9, then numbers and operators up to the 32 tokens a key holds.
  const auto withTail = [&](std::string line, int tokens) {
    line += static_cast<char>('1' + rng() % 8);
    for (++tokens; tokens + 2 <= 32 && rng() % 8 != 0; tokens += 2) {
      line += std::string(" ") + "+-*/"[rng() % 4] + " " + static_cast<char>('1' + rng() % 9);
    }
    return codec.Encode(line);
  };
  for (int k = 0; k < 200000; ++k) {
    int opens = 3;
    while (opens < 14 && rng() % 10 < 7) ++opens;
    keys.push_back(withTail("0 = " + std::string(static_cast<std::size_t>(opens), '('), opens));
  }
  for (int k = 0; k < 40000; ++k) keys.push_back(withTail("0 = 5 * ((((((((", 10));
  for (int k = 0; k < 60000; ++k) keys.push_back(RandomKey(codec, rng));
  for (const char* line : {"0 = (((9", "0 = ((((9 + 1", "0 = ((((9 + 2", "0 = ((((((((((9",
                           "0 = 5 * ((((((((9 * 9", "0 = 5 * ((((((((9 / 9"}) {
    keys.push_back(codec.Encode(line));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// How a run's keys are handed over: sorted first, at once (as after a stop), at once to be
// sorted as read (no stop), or with a stop that comes while they are sorted.
enum class Hand { SortedNow, AsRead, SortWhileRead, StoppedWhileSorting };

// Two writers' keys handed over; the store outlives the runs and the pool they made.
std::shared_ptr<const LineStore> HandOver(const LineKeyCodec& codec,
                                          const std::vector<LineKey>& keys, Hand hand,
                                          LineKeyRuns::SortProgress* progress = nullptr) {
  LineKeyRuns runs(2);
  for (std::size_t k = 0; k < keys.size(); ++k) runs.For(static_cast<int>(k % 2)).Add(keys[k]);
  std::atomic<bool> stop{hand == Hand::AsRead};
  std::thread stopper;
  if (hand == Hand::StoppedWhileSorting) {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      stop.store(true);
    });
  }
  auto store = runs.Take(codec, 2, &stop, progress, hand != Hand::SortWhileRead);
  if (stopper.joinable()) stopper.join();
  return store;
}

// The lines at `order` against the sorted list: how many differ, and the first of them.
std::pair<std::size_t, std::size_t> Misread(const LineStore& store,
                                            const std::vector<std::size_t>& order,
                                            const std::vector<std::string>& expected) {
  std::size_t wrong = 0;
  std::size_t first = 0;
  std::string line;
  for (const std::size_t k : order) {
    store.Line(k, line);
    if (line != expected[k] && wrong++ == 0) first = k;
  }
  return {wrong, first};
}

// Sorted before the hand-over returns or part by part as lines are read, and read in order, in
// random order or from two threads at once: every way gives exactly the sorted lines.
TEST(LineKeyRuns, TakeGivesTheSortedLinesHoweverTheyAreRead) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ops("+-*/"));
  const LineKeyCodec codec(problem, 0);
  const std::vector<LineKey> keys = UnevenKeys(codec);
  std::vector<LineKey> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected(sorted.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) codec.Decode(sorted[k], expected[k]);
  // The large bucket is several times the 16384 keys sorted at once, and the part of it under
  // eight "(", like the bucket of "5 * (", is more than that.
  const auto under = [&](const char* prefix) {
    return std::count_if(expected.begin(), expected.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
  };
  ASSERT_GT(under("0 = ((("), 4 * 16384);
  ASSERT_GT(under("0 = (((((((("), 16384);
  ASSERT_GT(under("0 = 5 * (((((((("), 16384);

  std::vector<std::size_t> inOrder(expected.size());
  for (std::size_t k = 0; k < inOrder.size(); ++k) inOrder[k] = k;
  std::vector<std::size_t> shuffled = inOrder;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(9));

  enum class Read { InOrder, Shuffled, TwoThreads };
  for (const Hand hand :
       {Hand::SortedNow, Hand::AsRead, Hand::SortWhileRead, Hand::StoppedWhileSorting}) {
    for (const Read read : {Read::InOrder, Read::Shuffled, Read::TwoThreads}) {
      SCOPED_TRACE(::testing::Message() << "hand-over " << static_cast<int>(hand) << ", read "
                                        << static_cast<int>(read));
      LineKeyRuns::SortProgress progress;
      const auto store = HandOver(codec, keys, hand, &progress);
      ASSERT_EQ(store->Size(), expected.size());
      // A progress bar hears of every key, and of those sorted before the hand-over.
      EXPECT_EQ(progress.keys.load(), keys.size());
      if (hand == Hand::SortedNow) {
        EXPECT_EQ(progress.sorted.load(), keys.size());
      } else if (hand == Hand::AsRead || hand == Hand::SortWhileRead) {
        EXPECT_EQ(progress.sorted.load(), 0u);
      } else {
        EXPECT_LE(progress.sorted.load(), keys.size());
      }
      std::pair<std::size_t, std::size_t> wrong[2] = {};
      if (read == Read::TwoThreads) {
        std::thread other([&] { wrong[1] = Misread(*store, shuffled, expected); });
        wrong[0] = Misread(*store, inOrder, expected);
        other.join();
      } else {
        wrong[0] = Misread(*store, read == Read::InOrder ? inOrder : shuffled, expected);
      }
      for (const auto& [count, first] : wrong) {
        EXPECT_EQ(count, 0u) << "first at line " << first;
      }
    }
  }
  EXPECT_EQ(HandOver(codec, {}, Hand::AsRead)->Size(), 0u);
}

// A store that keeps its lines as text and writes them as every store does by default.
class TextStore final : public LineStore {
 public:
  explicit TextStore(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::size_t Size() const override { return lines_.size(); }
  void Line(std::size_t k, std::string& out) const override { out = lines_[k]; }

 private:
  std::vector<std::string> lines_;
};

// Lines first..last-1 through WriteText, a buffer of `room` bytes at a time.
std::string WrittenText(const LineStore& store, std::size_t first, std::size_t last,
                        std::size_t room, LineEnd end) {
  std::string all;
  std::vector<char> buffer(room);
  while (first < last) {
    std::size_t used = 0;
    const std::size_t next = store.WriteText(first, last, buffer.data(), room, used, end);
    if (next == first) return all + "<no progress>";
    all.append(buffer.data(), used);
    first = next;
  }
  return all;
}

// The same lines in every kind of store: keys sorted at once, keys sorted as they are read (as
// after a stop), the walking searcher's sorted set, and text lines.
class StoreKinds : public ::testing::Test {
 protected:
  StoreKinds() : codec_(MakeProblem({1, 2, 3, 4, 5, 6, 7, 8, 9}, Ops("+-*/")), 0) {
    const std::vector<LineKey> keys = UnevenKeys(codec_);
    std::vector<LineKey> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    lines_.resize(sorted.size());
    for (std::size_t k = 0; k < sorted.size(); ++k) codec_.Decode(sorted[k], lines_[k]);
    LineKeySet set;
    set.Insert(keys.data(), keys.size());
    bool outOfMemory = false;
    stores_ = {HandOver(codec_, keys, Hand::SortedNow), HandOver(codec_, keys, Hand::AsRead),
               set.TakeSorted(codec_, outOfMemory), std::make_shared<TextStore>(lines_)};
  }
  // Lines first..last-1, each followed by `end`.
  std::string Text(std::size_t first, std::size_t last, LineEnd end) const {
    std::string all;
    for (std::size_t k = first; k < last; ++k) {
      all += lines_[k] + (end == LineEnd::CrLf ? "\r\n" : "\n");
    }
    return all;
  }

  LineKeyCodec codec_;
  std::vector<std::string> lines_;
  std::vector<std::shared_ptr<const LineStore>> stores_;
};

// Saving and printing write ranges of lines as text into buffers: the same lines as Line gives,
// each with its end, whole lines only and none past the range.
TEST_F(StoreKinds, WriteTextGivesTheLinesWithTheirEnds) {
  const std::size_t n = lines_.size();
  for (std::size_t s = 0; s < stores_.size(); ++s) {
    for (const LineEnd end : {LineEnd::CrLf, LineEnd::Lf}) {
      for (const std::size_t room : {kLineTextRoom, std::size_t{5000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(::testing::Message()
                     << "store " << s << ", room " << room << ", LF " << (end == LineEnd::Lf));
        // One line at a time only for a short range: slow, and no other path.
        if (room > kLineTextRoom) {
          EXPECT_EQ(WrittenText(*stores_[s], 0, n, room, end), Text(0, n, end));
        }
        EXPECT_EQ(WrittenText(*stores_[s], n / 3, n / 3 + 1000, room, end),
                  Text(n / 3, n / 3 + 1000, end));
      }
    }
  }
  // A buffer too small for the next line takes none.
  std::size_t used = 7;
  char small[8];
  EXPECT_EQ(stores_[3]->WriteText(5, n, small, sizeof small, used, LineEnd::CrLf), 5u);
  EXPECT_EQ(used, 0u);
}

// All lines through WriteAllText: in order, whole lines in every chunk, the count of each chunk
// true, and nothing more once the writing is ended or cancelled.
TEST_F(StoreKinds, WriteAllTextHandsOverEveryLineInOrder) {
  for (std::size_t s = 0; s < stores_.size(); ++s) {
    SCOPED_TRACE(::testing::Message() << "store " << s);
    std::string all;
    std::size_t chunks = 0;
    std::size_t wrongCounts = 0;
    EXPECT_TRUE(
        WriteAllText(*stores_[s], LineEnd::Lf, [&](std::string_view text, std::size_t count) {
          ++chunks;
          if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != count ||
              (!text.empty() && text.back() != '\n')) {
            ++wrongCounts;
          }
          all += text;
          return true;
        }));
    EXPECT_GT(chunks, 2u);  // made ahead on other threads
    EXPECT_EQ(wrongCounts, 0u);
    EXPECT_TRUE(all == Text(0, lines_.size(), LineEnd::Lf)) << "the text differs";

    // Ended by the writer after the third chunk.
    std::size_t calls = 0;
    EXPECT_FALSE(WriteAllText(*stores_[s], LineEnd::CrLf,
                              [&](std::string_view, std::size_t) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3u);
    // Cancelled while it writes: no chunk after the cancel.
    std::atomic<bool> cancel{false};
    calls = 0;
    EXPECT_FALSE(WriteAllText(
        *stores_[s], LineEnd::CrLf,
        [&](std::string_view, std::size_t) {
          if (++calls == 2) cancel.store(true);
          return true;
        },
        &cancel));
    EXPECT_EQ(calls, 2u);
  }
  const TextStore empty({});
  std::size_t calls = 0;
  EXPECT_TRUE(WriteAllText(empty, LineEnd::Lf, [&](std::string_view, std::size_t) {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace quintavel::testing
