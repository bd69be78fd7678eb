// Counting a run's calls from the values of the numbers' subsets: the bound on its tables, and
// a stop.
#include "trees/call_count.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "recorder.h"
#include "rules.h"
#include "walk/walk.h"

namespace quintavel {
namespace {

const Problem kSeven = testing::MakeProblem({3, 7, 12, 5, 18, 9, 2}, testing::Ops("+*-/"));

TEST(CallCount, TablesStayWithinTheirBound) {
  const std::int64_t walked =
      testing::RunSolve(kSeven, 100, {SearchPath::Walking, 2}).result.TestCount;
  // Sets of up to four of the seven numbers are tabulated: hundreds of values each.
  for (const std::size_t bound : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(::testing::Message() << "at most " << bound << " values");
    std::atomic<bool> stopped{false};
    bool outOfMemory = false;
    const auto calls = CountCallsBySubsets(kSeven, stopped, 2, nullptr, 0.3, bound, outOfMemory);
    EXPECT_FALSE(outOfMemory);
    EXPECT_FALSE(stopped.load());
    if (bound < 1000) {
      EXPECT_EQ(calls, std::nullopt);
    } else {
      EXPECT_EQ(calls, walked);
    }
  }
}

// Where the subsets' tables would pass their bound, the count walks the search instead.
TEST(CallCount, TheWalkingCountAgrees) {
  for (const Problem& problem :
       {kSeven, testing::MakeProblem({2, 2, 3, 3, 4, 4, 6, 12}, testing::Ops("*/"))}) {
    std::atomic<bool> stopped{false};
    bool outOfMemory = false;
    const auto bySubsets =
        CountCallsBySubsets(problem, stopped, 2, nullptr, 0.0, std::size_t{1} << 20, outOfMemory);
    const std::int64_t walked =
        walk::CountSolvingCalls(problem, stopped, testing::Fast(2), 0.0, outOfMemory);
    EXPECT_FALSE(outOfMemory);
    ASSERT_TRUE(bySubsets.has_value());
    EXPECT_EQ(walked, *bySubsets);
  }
}

// The tables handed over hold every value of a set with its trees: looked up by value, summing
// to the set's trees, the same when made alone, and nothing for a value the set does not make.
TEST(CallCount, TablesHandedOverHoldEachValueWithItsTrees) {
  // Equal numbers, a zero and skipped quotients; sets of 2 to 5 of the eight are tabulated.
  const Problem problem = testing::MakeProblem({2, 3, 3, 0, 5, 12, 7, 2}, testing::Ops("+*-/"));
  std::atomic<bool> stopped{false};
  bool outOfMemory = false;
  std::vector<std::int64_t> trees;
  SubsetTables counted;
  counted.From = 2;
  ASSERT_TRUE(CountCallsBySubsets(problem, stopped, 2, nullptr, 0.0, std::size_t{1} << 20,
                                  outOfMemory, &trees, &counted)
                  .has_value());
  SubsetTables alone;
  alone.From = 3;
  ASSERT_TRUE(TabulateSubsets(problem, stopped, 2, std::size_t{1} << 20, outOfMemory, alone));
  EXPECT_FALSE(outOfMemory);
  ASSERT_EQ(counted.To, 5);
  ASSERT_EQ(alone.To, 5);

  // The places 0 and 1 hold 2 and 3: 2 + 3, 2 * 3, 2 - 3 and 3 - 2; no quotient is exact.
  const SubsetValues& pair = counted.BySet[0b11];
  EXPECT_EQ(pair.Size(), 4u);
  for (const std::int32_t v : {5, 6, -1, 1}) EXPECT_EQ(pair.TreesOf(v), 1) << v;
  for (const std::int32_t v : {0, 2, 3, 4, -5}) EXPECT_EQ(pair.TreesOf(v), 0) << v;

  for (unsigned set = 1; set < counted.BySet.size(); ++set) {
    const int size = std::popcount(set);
    if (size < 2 || size > 5) continue;
    SCOPED_TRACE(::testing::Message() << "set " << set);
    const SubsetValues& values = counted.BySet[set];
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < values.Size(); ++k) {
      ASSERT_EQ(values.TreesOf(values.Value(k)), values.Trees(k));
      if (size >= alone.From) {
        ASSERT_EQ(alone.BySet[set].TreesOf(values.Value(k)), values.Trees(k));
      }
      sum += values.Trees(k);
    }
    EXPECT_EQ(sum, trees[set]);
    if (size >= alone.From) {
      EXPECT_EQ(alone.BySet[set].Size(), values.Size());
    } else {
      EXPECT_EQ(alone.BySet[set].Size(), 0u);
    }
  }
}

// The calls told apart by the splits their nodes lead to: none before a split is finished, the
// whole count once all are, and never less as more are finished.
TEST(CallCount, FinishedSplitsAddUpToTheWholeCount) {
  struct Case {
    std::vector<std::int32_t> numbers;
    const char* ops;
  };
  const Case cases[] = {
      {{3, 7, 12, 5, 18, 9, 2}, "+*-/"},  // steps skipped: inexact quotients
      {{2, 2, 3, 3, 4, 4}, "*/"},         // equal numbers
      {{0, 1, 2147483647, 5}, "+-"},      // sums and differences past 32 bits
      {{4, 5, 6}, "+*-/"},
  };
  for (const Case& c : cases) {
    const Problem problem = testing::MakeProblem(c.numbers, testing::Ops(c.ops));
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers, " << c.ops);
    std::atomic<bool> stopped{false};
    bool outOfMemory = false;
    std::vector<std::int64_t> trees;
    const auto whole = CountCallsBySubsets(problem, stopped, 2, nullptr, 0.0, std::size_t{1} << 20,
                                           outOfMemory, &trees);
    ASSERT_TRUE(whole.has_value());
    const int n = problem.NumberCount;
    const int searchers = std::popcount(MaskOf(problem.Operations));
    FinishedCalls finished(n, trees, searchers);
    EXPECT_EQ(finished.Calls(), 0);
    // Every split once from either side, the first number's side and then the other.
    std::int64_t last = 0;
    const unsigned all = (1u << n) - 1;
    for (unsigned set = 1; set < all; set += 2) {
      const std::int64_t now = finished.Finish(all ^ set);
      EXPECT_GE(now, last);
      EXPECT_LE(now, *whole);
      EXPECT_EQ(finished.Finish(set), now);  // the same split again
      last = now;
    }
    EXPECT_EQ(last, *whole);
  }
}

// Without division and without values past 32 bits, the trees of a set depend on its size alone.
TEST(CallCount, TreesWithoutSkipsGiveTheClosedForm) {
  for (const char* ops : {"+", "*-", "+*-"}) {
    for (int n = 3; n <= 9; ++n) {
      SCOPED_TRACE(::testing::Message() << n << " numbers, " << ops);
      const unsigned mask = MaskOf(testing::Ops(ops));
      FinishedCalls finished(n, TreesWithoutSkips(mask, n), std::popcount(mask));
      for (unsigned set = 1; set + 1 < (1u << n); set += 2) finished.Finish(set);
      EXPECT_EQ(finished.Calls(), FullCalls(mask, n));
    }
  }
}

TEST(CallCount, AStoppedRunGivesNoCount) {
  std::atomic<bool> stopped{true};
  bool outOfMemory = false;
  RunMonitor monitor;
  EXPECT_EQ(
      CountCallsBySubsets(kSeven, stopped, 2, &monitor, 0.3, std::size_t{1} << 20, outOfMemory),
      std::nullopt);
  EXPECT_EQ(monitor.Fraction.load(), 0.0);
}

}  // namespace
}  // namespace quintavel
