// Counting a run's calls from the values of the numbers' subsets: the bound on its tables, and
// a stop.
#include "trees/call_count.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "recorder.h"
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
