// Exact counts of a few larger problems: a change that alters which steps are tried, or how
// they are counted, shows here at once. The plain searchers need seconds to minutes for these.
#include <gtest/gtest.h>

#include "recorder.h"

namespace quintavel {
namespace {

using testing::MakeProblem;
using testing::Ops;

TEST(Signature, SolvingCounts) {
  struct Case {
    std::vector<std::int32_t> numbers;
    const char* ops;
    std::int32_t target;
    std::int64_t tests, hits, lines;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, "+*-", 100, 189317775, 217045, 31837},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "+*-", 999999, 21203590803, 0, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "+*-", 100, 21203590803, 29999454, 1994545},
      {{2, 3, 7, 10, 25, 50, 75, 100}, "+-*/", 9999, 43783536208, 200167, 12824},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "+*-", 999999, 3053317075635, 0, 0},
      {{1, 2, 3, 4, 5, 6, 7}, "+-*/", 99999, 452392196, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers, target " << c.target);
    const auto out =
        testing::RunSolve(MakeProblem(c.numbers, Ops(c.ops)), c.target, testing::Fast(2));
    EXPECT_EQ(out.result.TestCount, c.tests);
    EXPECT_EQ(out.result.HitCount, c.hits);
    EXPECT_EQ(out.result.LineCount, c.lines);
  }
}

TEST(Signature, SweepCounts) {
  struct Case {
    std::vector<std::int32_t> numbers;
    std::int32_t low, high;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, 0, 100000, 97132},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 100000, 83671},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers.size() << " numbers");
    const auto out = testing::RunSweep(MakeProblem(c.numbers, kDefaultOperations), c.low, c.high,
                                       testing::Fast(2));
    EXPECT_EQ(out.result.Remaining, c.remaining);
    EXPECT_EQ(out.result.LineCount, c.high - c.low + 1);
  }
}

}  // namespace
}  // namespace quintavel
