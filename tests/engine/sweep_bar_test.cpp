// The sweep bar's units of work: the multisets two levels below the subtrees, each counted once,
// in the first subtree that meets it.
#include "walk/sweep_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "recorder.h"
#include "rows.h"
#include "rules.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;

// The multisets of the children of `row` at level a, whatever the order of the steps.
void AddChildren(const std::int32_t* row, int a, unsigned ops,
                 std::set<std::vector<std::int32_t>>& into) {
  auto add = [&](int i, int j, std::int32_t r) {
    std::int32_t child[kSlots + 1];
    RowTransition(row, child, a, i, j, r);
    std::vector<std::int32_t> multiset(child + 1, child + a);
    std::sort(multiset.begin(), multiset.end());
    into.insert(std::move(multiset));
    return true;
  };
  if ((ops & kAdd) != 0) ForEachPair<Op::Add>(row, a, add);
  if ((ops & kMul) != 0) ForEachPair<Op::Mul>(row, a, add);
  if ((ops & kSub) != 0) ForEachPair<Op::Sub>(row, a, add);
  if ((ops & kDiv) != 0) ForEachPair<Op::Div>(row, a, add);
}

TEST(SweepWork, CountsEachMultisetOnceInTheFirstSubtreeThatMeetsIt) {
  struct Case {
    std::vector<std::int32_t> numbers;
    const char* ops;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, "+*-"},
      // Equal numbers: many subtrees start from a multiset met before.
      {{2, 2, 3, 3, 5, 5, 7, 7}, "+*-"},
      // Division skips the steps that are not exact.
      {{3, 7, 12, 5, 18, 9, 6}, "+-*/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers, " << c.ops);
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    const unsigned ops = MaskOf(problem.Operations);
    const walk::Plan plan = walk::MakePlan(problem, false, false);
    const int level = walk::SweepUnitLevel(plan);
    ASSERT_EQ(level, std::max(4, plan.level - 2));
    const walk::SweepWork work =
        walk::MeasureSweepWork(plan, ops, level, [](const walk::SweepWork&) { return true; });
    ASSERT_EQ(work.units.size(), plan.tasks.size());
    // After each subtree, the units so far are the distinct multisets at the units' level that
    // the subtrees so far lead to, by any path.
    std::vector<std::set<std::vector<std::int32_t>>> met(static_cast<std::size_t>(plan.level));
    std::int64_t sum = 0;
    for (std::size_t t = 0; t < plan.tasks.size(); ++t) {
      std::set<std::vector<std::int32_t>> rows;
      AddChildren(plan.tasks[t].row.data(), plan.level, ops, rows);
      for (int a = plan.level - 1; a >= level; --a) {
        std::set<std::vector<std::int32_t>> below;
        for (const std::vector<std::int32_t>& multiset : rows) {
          if (!met[static_cast<std::size_t>(a)].insert(multiset).second || a == level) continue;
          std::int32_t row[kSlots + 1] = {};
          std::copy(multiset.begin(), multiset.end(), row + 1);
          AddChildren(row, a, ops, below);
        }
        rows = std::move(below);
      }
      sum += work.units[t];
      ASSERT_EQ(sum, static_cast<std::int64_t>(met[static_cast<std::size_t>(level)].size()))
          << "subtree " << t;
    }
    EXPECT_EQ(work.total, sum);
  }
}

TEST(SweepWork, GivesUpWhenAsked) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8}, kDefaultOperations);
  const walk::Plan plan = walk::MakePlan(problem, false, false);
  int calls = 0;
  const walk::SweepWork work =
      walk::MeasureSweepWork(plan, MaskOf(problem.Operations), walk::SweepUnitLevel(plan),
                             [&](const walk::SweepWork& sofar) {
                               EXPECT_EQ(sofar.units.size(), static_cast<std::size_t>(calls));
                               return ++calls < 10;
                             });
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(work.total, 0);
  EXPECT_TRUE(work.units.empty());
}

// The count's set of hashes answers "new" exactly once for each hash, however often it grows;
// once stopped it grows no more, and a full one answers "not new" rather than looking on forever.
TEST(SweepWork, HashCounterCountsEachHashOnceAndStopsGrowing) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> hashes(200000);
  for (std::uint64_t& h : hashes) h = random();
  // Hashes that differ only in the lowest bit are one hash to the set.
  hashes[1] = hashes[0] ^ 1;
  std::set<std::uint64_t> seen;
  walk::HashCounter counter;
  std::int64_t fresh = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::uint64_t h : hashes) {
      const bool expected = seen.insert(h | 1).second;
      ASSERT_EQ(counter.Insert(h), expected) << "round " << round;
      fresh += expected ? 1 : 0;
    }
  }
  EXPECT_EQ(fresh, static_cast<std::int64_t>(hashes.size()) - 1);

  std::atomic<bool> stop{false};
  walk::HashCounter stopped(&stop);
  for (std::size_t k = 0; k < 500; ++k) ASSERT_TRUE(stopped.Insert(hashes[k + 2]));
  stop.store(true);
  // 1024 slots hold at most 1023 hashes; the rest are turned away.
  std::int64_t taken = 500;
  for (std::size_t k = 500; k < 5000; ++k) taken += stopped.Insert(hashes[k + 2]) ? 1 : 0;
  EXPECT_EQ(taken, 1023);
  for (std::size_t k = 0; k < 500; ++k) EXPECT_FALSE(stopped.Insert(hashes[k + 2]));

  walk::HashCounter never(&stop);
  EXPECT_FALSE(never.Insert(hashes[0]));
}

// A count that is stopped gives up at once, whatever `going` says.
TEST(SweepWork, GivesUpWhenStopped) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8}, kDefaultOperations);
  const walk::Plan plan = walk::MakePlan(problem, false, false);
  const unsigned ops = MaskOf(problem.Operations);
  const int level = walk::SweepUnitLevel(plan);
  const std::atomic<bool> running{false};
  EXPECT_GT(walk::MeasureSweepWork(
                plan, ops, level, [](const walk::SweepWork&) { return true; }, &running)
                .total,
            0);
  const std::atomic<bool> stop{true};
  int calls = 0;
  const walk::SweepWork work = walk::MeasureSweepWork(
      plan, ops, level,
      [&](const walk::SweepWork&) {
        ++calls;
        return true;
      },
      &stop);
  EXPECT_EQ(work.total, 0);
  EXPECT_TRUE(work.units.empty());
  EXPECT_LE(calls, 1);
}

// While the units are counted, the subtrees not counted yet are taken at their quick count
// times the units per quick one of the last third of those counted (the early subtrees, met
// while everything is new, have many more).
TEST(SweepWork, EstimatesTheSubtreesNotCountedYetByTheLastOnesCounted) {
  struct Case {
    std::vector<std::uint32_t> counted;
    std::vector<std::uint32_t> quick;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {{}, {1, 2}, {}},         // nothing counted yet
      {{0, 0}, {3, 3, 3}, {}},  // no unit yet
      {{5, 0}, {3, 0, 2}, {}},  // the last third has no quick one
      {{30, 10, 20}, {3, 2, 4, 5, 1}, {30, 10, 20, 25, 5}},
      {{100, 50, 8, 6, 4, 2}, {10, 10, 2, 2, 2, 2, 2, 3}, {100, 50, 8, 6, 4, 2, 3, 5}},
      {{7, 1}, {1, 1}, {7, 1}},  // all counted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.counted.size() << " of " << c.quick.size() << " counted");
    EXPECT_EQ(walk::EstimateSweepUnits(c.counted, c.quick), c.expected);
  }
}

// A sweep that reaches every target ends there: the units so far are the share fall squared of
// its units, fall the share of log(1 + width) that the unreached targets have lost.
TEST(SweepWork, TheUnreachedTargetsTellWhereASweepEnds) {
  struct Case {
    std::int64_t units;
    std::int64_t remaining;
    std::size_t width;
    double expected;
  };
  const Case cases[] = {
      {100, 0, 99, 100},  // every target reached: the run is over
      {100, 9, 99, 400},  // log 10 of log 100 left: a fall of 0.5, a quarter of the units
      {100, 99, 99, 0},   // no target reached: nothing to tell
      {0, 9, 99, 0},      // no unit yet
      {300, 999, 999999, 1200},
      {50, 200, 99, 0},  // more unreached than the width: nothing to tell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.units << " units, " << c.remaining << " of " << c.width);
    EXPECT_NEAR(walk::SweepUnitsToLastTarget(c.units, c.remaining, c.width), c.expected,
                1e-9 * std::max(c.expected, 1.0));
  }
  // Each target reached brings the end closer.
  double before = walk::SweepUnitsToLastTarget(1000, 99999, 100000);
  for (std::int64_t remaining = 99998; remaining >= 0; remaining -= 997) {
    const double end = walk::SweepUnitsToLastTarget(1000, remaining, 100000);
    EXPECT_LT(end, before) << remaining << " unreached";
    before = end;
  }
}

// The mean cost of a stretch of units is the integral of the cost over it: checked against a sum
// over small steps, from the first units (several times dearer) to the last.
TEST(SweepWork, MeanUnitCostOfAStretch) {
  const std::pair<double, double> stretches[] = {{0, 0.01},  {0, 1},   {0.02, 0.05},
                                                 {0.1, 0.4}, {0.5, 1}, {0.03, 0.0300001}};
  for (const auto& [a, b] : stretches) {
    SCOPED_TRACE(::testing::Message() << a << " to " << b);
    const int steps = 100000;
    double sum = 0;
    for (int k = 0; k < steps; ++k) {
      sum += walk::SweepUnitCost(a + (b - a) * (k + 0.5) / steps);
    }
    EXPECT_NEAR(walk::SweepUnitCost(a, b), sum / steps, 1e-6);
  }
  EXPECT_DOUBLE_EQ(walk::SweepUnitCost(0.2, 0.2), walk::SweepUnitCost(0.2));
  EXPECT_NEAR(walk::SweepUnitCost(0), 4, 1e-12);
  EXPECT_NEAR(walk::SweepUnitCost(1), 1, 1e-9);
}

}  // namespace
}  // namespace quintavel
