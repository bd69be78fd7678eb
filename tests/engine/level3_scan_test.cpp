// The side-by-side check of a level-3 row against the same steps taken one at a time.
#include "level3_scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "arithmetic.h"

namespace quintavel {
namespace {

struct Plain {
  bool meets = false;
  int steps = 0;
};

// Every level-3 step of the enabled operations, and the level-2 checks after each.
Plain PlainScan(const std::int32_t* row, std::int32_t target, unsigned ops) {
  Plain out;
  const std::int64_t t = target;
  for (const char op : {'+', '*', '-', '/'}) {
    const unsigned bit = op == '+' ? 1 : op == '*' ? 2 : op == '-' ? 4 : 8;
    if ((ops & bit) == 0) continue;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) {
        if (j == i || ((op == '+' || op == '*') && j < i)) continue;
        std::int32_t r;
        if (!ApplyOperator(op, row[i], row[j], r)) continue;
        ++out.steps;
        const std::int64_t x = r;
        const std::int64_t o = row[6 - i - j];
        out.meets = out.meets || ((ops & 1) != 0 && x + o == t) || ((ops & 2) != 0 && x * o == t) ||
                    ((ops & 4) != 0 && (x - o == t || o - x == t)) ||
                    ((ops & 8) != 0 && ((o != 0 && t * o == x) || (x != 0 && t * x == o)));
      }
    }
  }
  return out;
}

void ExpectSame(const std::int32_t* row, std::int32_t target, unsigned ops) {
  const Plain plain = PlainScan(row, target, ops);
  int steps = -1;
  const bool meets = ScanLevel3(row, target, ops, steps);
  EXPECT_EQ(meets, plain.meets) << row[1] << " " << row[2] << " " << row[3] << " target " << target
                                << " operations " << ops;
  EXPECT_EQ(steps, plain.steps) << row[1] << " " << row[2] << " " << row[3] << " operations "
                                << ops;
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
