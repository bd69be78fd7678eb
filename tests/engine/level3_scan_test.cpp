// The check of a level-3 row: known rows, and side by side against one step at a time.
#include "level3_scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace quintavel {
namespace {

void ExpectSame(const std::int32_t* row, std::int32_t target, unsigned ops) {
  int plainSteps = -1;
  const bool plainMeets = ScanLevel3Plain(row, target, ops, plainSteps);
  int steps = -1;
  const bool meets = ScanLevel3(row, target, ops, steps);
  EXPECT_EQ(meets, plainMeets) << row[1] << " " << row[2] << " " << row[3] << " target " << target
                               << " operations " << ops;
  EXPECT_EQ(steps, plainSteps) << row[1] << " " << row[2] << " " << row[3] << " operations " << ops;
}

TEST(ScanLevel3, KnownRows) {
  struct Case {
    std::int32_t row[4];
    unsigned ops;
    std::int32_t target;
    bool meets;
    int steps;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 1, 6, true, 3},  // (1 + 2) + 3
      {{0, 1, 2, 3}, 1, 7, false, 3},
      {{0, 8, 4, 2}, 8, 1, true, 3},           // 8 / 4 / 2; 8 / 2, 4 / 2 exact too
      {{0, 7, 2, 3}, 8, 1, false, 0},          // no quotient is exact
      {{0, 65536, 65536, 1}, 2, 0, false, 2},  // 65536 * 65536 overflows
      {{0, 5, 5, 3}, 4, -3, true, 6},          // (5 - 5) - 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row[1] << " " << c.row[2] << " " << c.row[3]
                                      << ", operations " << c.ops << ", target " << c.target);
    for (const auto scan : {&ScanLevel3Plain, &ScanLevel3}) {
      int steps = -1;
      EXPECT_EQ(scan(c.row, c.target, c.ops, steps), c.meets);
      EXPECT_EQ(steps, c.steps);
    }
  }
}

TEST(ScanLevel3, AgreesWithTheStepsOneByOne) {
  if (!HasWideScan()) GTEST_SKIP() << "this processor runs the plain loop";
  // Rows at the edges of the arithmetic: overflowing sums and products, INT32_MIN / -1,
  // zeros, products just beyond what a double holds exactly, quotients a hair from whole.
  const std::int32_t edges[][4] = {
      {0, INT32_MIN, -1, 1},
      {0, INT32_MAX, 1, 1},
      {0, INT32_MAX, -1, 2},
      {0, 65536, 32768, 2},
      {0, 46341, 46341, 1},
      {0, 0, 0, 0},
      {0, 3, 0, 7},
      {0, 94906267, 94906265, 3},
      {0, INT32_MIN, INT32_MIN, 2},
      {0, 2147483646, 1073741823, 2},
      {0, -7, 7, -1},
      {0, 1, 3, 3},
  };
  for (const auto& row : edges) {
    for (const std::int32_t target : {0, 1, -1, 2, 6, 7, INT32_MAX, INT32_MIN, 1073741823}) {
      for (unsigned ops = 1; ops < 16; ++ops) ExpectSame(row, target, ops);
    }
  }
  // Many small rows, where hits are common, and a few wide ones.
  std::mt19937 rng(11);
  for (int k = 0; k < 200000 && !HasFailure(); ++k) {
    const bool wide = k % 10 == 0;
    auto number = [&] {
      return wide ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(rng() % 41) - 20;
    };
    const std::int32_t row[4] = {0, number(), number(), number()};
    ExpectSame(row, number(), 1 + rng() % 15);
  }
}

}  // namespace
}  // namespace quintavel
