// The sweep bar's units of work: the multisets one level below the subtrees, each counted once,
// in the first subtree that meets it.
#include "walk/sweep_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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
      {{3, 7, 12, 5, 18, 9, 2, 6}, "+-*/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers, " << c.ops);
    const Problem problem = MakeProblem(c.numbers, Ops(c.ops));
    const unsigned ops = MaskOf(problem.Operations);
    const walk::Plan plan = walk::MakePlan(problem, false, false);
    const int level = walk::SweepUnitLevel(plan);
    ASSERT_EQ(level, plan.level - 1);
    const walk::SweepWork work = walk::MeasureSweepWork(plan, ops, level, [] { return true; });
    ASSERT_EQ(work.units.size(), plan.tasks.size());
    // After each subtree, the units so far are the distinct multisets of the children of the
    // subtrees so far.
    std::set<std::vector<std::int32_t>> met;
    std::int64_t sum = 0;
    for (std::size_t t = 0; t < plan.tasks.size(); ++t) {
      AddChildren(plan.tasks[t].row.data(), plan.level, ops, met);
      sum += work.units[t];
      ASSERT_EQ(sum, static_cast<std::int64_t>(met.size())) << "subtree " << t;
    }
    EXPECT_EQ(work.total, sum);
  }
}

TEST(SweepWork, GivesUpWhenAsked) {
  const Problem problem = MakeProblem({1, 2, 3, 4, 5, 6, 7, 8}, kDefaultOperations);
  const walk::Plan plan = walk::MakePlan(problem, false, false);
  int calls = 0;
  const walk::SweepWork work = walk::MeasureSweepWork(
      plan, MaskOf(problem.Operations), walk::SweepUnitLevel(plan), [&] { return ++calls < 10; });
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(work.total, 0);
  EXPECT_TRUE(work.units.empty());
}

}  // namespace
}  // namespace quintavel
